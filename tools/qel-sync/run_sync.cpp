#include <ostream>

#include <qel_sync/tamber/home_dir.hpp>

#include "commands.hpp"
#include "error_text.hpp"
#include "exit_codes.hpp"
#include "stop_signal.hpp"
#include "sync_once.hpp"

namespace qel::cli {

int run_sync(const SyncOptions& options, std::ostream& out, std::ostream& err) {
    // As for a pull: no usable home directory stops the tool before the
    // working copy is touched, and Ctrl-C waits for the bounded git commands.
    (void)home_dir();
    const StopSignal stop;
    const auto target = resolve_pull_target(options.target);
    if (!target) {
        err << printable(target.error()) << '\n' << std::flush;
        return kExitFailure;
    }
    const PullOutcome outcome = sync_once(*target, options.choices);
    (outcome.succeeded ? out : err) << printable(outcome.message) << '\n' << std::flush;
    return outcome.succeeded ? kExitSuccess : kExitFailure;
}

}  // namespace qel::cli
