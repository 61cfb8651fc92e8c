#include <ostream>

#include <qel_sync/tamber/home_dir.hpp>
#include <qel_sync/tamber/settings_store.hpp>

#include "commands.hpp"
#include "error_text.hpp"
#include "exit_codes.hpp"
#include "pull_once.hpp"
#include "stop_signal.hpp"

namespace qel::cli {

int run_pull(const PullOptions& options, std::ostream& out, std::ostream& err) {
    // An unusable home directory stops the tool before the repository is
    // touched, not after the rebase, when the outcome could not be recorded.
    (void)home_dir();
    // Ctrl-C must not end the tool while git runs: git sits in a process
    // group of its own, and would be left running with nobody to stop it at
    // its time limit. The pull finishes (it is bounded) and the tool ends.
    const StopSignal stop;
    const auto target = resolve_pull_target(options);
    if (!target) {
        err << printable(target.error()) << '\n' << std::flush;
        return kExitFailure;
    }
    const PullOutcome outcome = pull_once(*target);
    (outcome.succeeded ? out : err) << printable(outcome.message) << '\n' << std::flush;
    return outcome.succeeded ? kExitSuccess : kExitFailure;
}

}  // namespace qel::cli
