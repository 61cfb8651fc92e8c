#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include <qel_sync/tamber/settings_store.hpp>

#include "commands.hpp"
#include "error_text.hpp"
#include "exit_codes.hpp"
#include "git_environment.hpp"
#include "home_check.hpp"
#include "on_change.hpp"
#include "pull_json.hpp"
#include "pull_once.hpp"
#include "shown_text.hpp"
#include "stop_signal.hpp"
#include "sync_once.hpp"
#include "time_text.hpp"
#include "working_copy_note.hpp"

namespace qel::cli {

namespace {

using Clock = std::chrono::system_clock;

std::chrono::sys_seconds now_seconds() {
    return std::chrono::floor<std::chrono::seconds>(Clock::now());
}

// The recorded time before which no pull should run, when it lies ahead.
std::optional<std::chrono::sys_seconds> recorded_retry_ahead() {
    const SyncSettings record = load_sync_settings();
    if (!record.next_retry_after_ts) {
        return std::nullopt;
    }
    const std::optional<std::chrono::sys_seconds> retry =
        parse_timestamp(*record.next_retry_after_ts);
    if (!retry || *retry <= now_seconds()) {
        return std::nullopt;
    }
    return retry;
}

// After a failure the record may ask for a longer pause than `every`
// (the retry delay grows with each failure in a row).
std::chrono::seconds pause_after(const PullOutcome& outcome, std::chrono::seconds every) {
    if (outcome.succeeded) {
        return every;
    }
    const std::optional<std::chrono::sys_seconds> retry = recorded_retry_ahead();
    return retry ? std::max(every, *retry - now_seconds()) : every;
}

// The on-change command and --json; neither stops the watch.
void report_after_pull(const AfterPullOptions& after, const PullTarget& target,
                       const PullOutcome& outcome, const std::string& now,
                       const std::string& next_try, std::ostream& out, std::ostream& err) {
    const std::optional<HookOutcome> hook = run_on_change(after, target, outcome);
    if (after.json) {
        out << pull_json_line({now, &target, &outcome, next_try, hook, after.on_change_timeout})
            << '\n'
            << std::flush;
    } else if (hook && !hook->succeeded()) {
        err << now_timestamp() << ' ' << on_change_failure_line(after, target, *hook) << '\n'
            << std::flush;
    }
}

}  // namespace

int run_watch(const WatchOptions& options, std::ostream& out, std::ostream& err) {
    if (const auto home = usable_home_dir(); !home) {
        err << printable(home.error()) << '\n' << std::flush;
        return kExitFailure;
    }
    note_user_ssh_command();
    const StopSignal stop;
    // The branch is settled once: a watch keeps the branch it started with,
    // whatever is checked out later (a pull refuses to rebase another).
    const auto target = resolve_pull_target(options.pull);
    if (!target) {
        err << printable(target.error()) << '\n' << std::flush;
        return kExitFailure;
    }
    const std::string name = shown_name(target->shown) + ": " + shown_name(target->branch);

    // A watch restarted after failures (by a supervisor, at the next logon)
    // keeps to the schedule the record holds instead of retrying at once.
    if (const std::optional<std::chrono::sys_seconds> retry = recorded_retry_ahead()) {
        out << now_timestamp() << ' ' << name << ": waiting until " << format_timestamp(*retry)
            << ", the next retry the record holds, before the first pull\n"
            << std::flush;
        if (stop.wait_for(*retry - now_seconds())) {
            return kExitSuccess;
        }
    }

    unsigned failures_in_a_row = 0;
    while (!stop.requested()) {
        // --push: a two-way sync in place of the pull; the rest of the round
        // (the schedule, the record's retry time, the reports) is the same.
        const PullOutcome outcome =
            options.push ? sync_once(*target, options.sync) : pull_once(*target);
        remember_working_copy(target->directory);
        failures_in_a_row = outcome.succeeded ? 0 : failures_in_a_row + 1;
        const std::chrono::seconds pause = pause_after(outcome, options.every);
        const auto now = now_seconds();
        const std::string now_text = format_timestamp(now);
        const std::string next_try = format_timestamp(now + pause);
        const bool lines = !options.pull.after.json;  // --json: the object is the report
        if (lines && outcome.succeeded) {
            out << now_text << ' ' << printable(outcome.message) << '\n' << std::flush;
        } else if (options.max_failures && failures_in_a_row >= *options.max_failures) {
            if (lines) {
                err << now_text << ' ' << one_line(printable(outcome.message)) << '\n';
            }
            report_after_pull(options.pull.after, *target, outcome, now_text, std::string(), out,
                              err);
            err << now_text << ' ' << name << ": stopping after " << failures_in_a_row
                << (options.push ? " failed sync" : " failed pull")
                << (failures_in_a_row == 1 ? "" : "s") << " in a row (--max-failures)\n"
                << std::flush;
            return kExitFailure;
        } else if (lines) {
            err << now_text << ' ' << one_line(printable(outcome.message)) << "; next try at "
                << next_try << '\n'
                << std::flush;
        }
        report_after_pull(options.pull.after, *target, outcome, now_text, next_try, out, err);
        if (stop.wait_for(pause)) {
            break;
        }
    }
    return kExitSuccess;
}

}  // namespace qel::cli
