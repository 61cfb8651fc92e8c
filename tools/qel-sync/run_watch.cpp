#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include <qel_sync/tamber/home_dir.hpp>
#include <qel_sync/tamber/settings_store.hpp>

#include "commands.hpp"
#include "error_text.hpp"
#include "exit_codes.hpp"
#include "pull_once.hpp"
#include "stop_signal.hpp"
#include "sync/timestamp.hpp"
#include "sync_once.hpp"
#include "time_text.hpp"

namespace qel::cli {

namespace {

// After a failure the record may ask for a longer pause than `every`
// (the retry delay grows with each failure in a row).
std::chrono::seconds pause_after(const PullOutcome& outcome, std::chrono::seconds every) {
    if (outcome.succeeded) {
        return every;
    }
    const SyncSettings record = load_sync_settings();
    if (!record.next_retry_after_ts) {
        return every;
    }
    const std::optional<std::chrono::sys_seconds> retry =
        parse_timestamp(*record.next_retry_after_ts);
    if (!retry) {
        return every;
    }
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    return std::max(every, *retry - now);
}

}  // namespace

int run_watch(const WatchOptions& options, std::ostream& out, std::ostream& err) {
    (void)home_dir();
    const StopSignal stop;
    // The branch is settled once: a watch keeps the branch it started with,
    // whatever is checked out later (a pull refuses to rebase another).
    const auto target = resolve_pull_target(options.pull);
    if (!target) {
        err << printable(target.error()) << '\n' << std::flush;
        return kExitFailure;
    }
    while (!stop.requested()) {
        const PullOutcome outcome =
            options.push ? sync_once(*target, options.sync) : pull_once(*target);
        const std::chrono::seconds pause = pause_after(outcome, options.every);
        const std::string now = now_rfc3339();
        if (outcome.succeeded) {
            out << now << ' ' << printable(outcome.message) << '\n' << std::flush;
        } else {
            err << now << ' ' << one_line(printable(outcome.message)) << "; next try at "
                << timestamp_after(now, pause.count()) << '\n'
                << std::flush;
        }
        if (stop.wait_for(pause)) {
            break;
        }
    }
    return kExitSuccess;
}

}  // namespace qel::cli
