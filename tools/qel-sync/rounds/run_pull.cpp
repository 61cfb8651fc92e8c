#include <ostream>

#include "command_line/commands.hpp"
#include "output/error_text.hpp"
#include "command_line/exit_codes.hpp"
#include "hooks/on_change.hpp"
#include "rounds/pull_json.hpp"
#include "rounds/pull_once.hpp"
#include "rounds/run_target.hpp"
#include "watch/stop_signal.hpp"
#include "output/time_text.hpp"
#include "status/working_copy_note.hpp"

namespace qel::cli {

int run_pull(const PullOptions& options, const std::optional<std::string>& chosen_home,
             std::ostream& out, std::ostream& err) {
    // Ctrl-C must not end the tool while git runs: git sits in a process
    // group of its own, and would be left running with nobody to stop it at
    // its time limit. The pull finishes (it is bounded) and the tool ends.
    const StopSignal stop;
    const std::optional<PullTarget> target = prepare_run_target(options, chosen_home, err);
    if (!target) {
        return kExitFailure;
    }
    // A pull always runs at once, whatever retry time the record holds: the
    // user asked for it.
    const PullOutcome outcome = pull_once(*target);
    remember_working_copy(target->directory, target->home);
    const std::string ended = now_timestamp();
    if (!options.after.json) {
        (outcome.succeeded ? out : err) << printable(outcome.message) << '\n' << std::flush;
    }
    // The on-change command and --json; the exit code stays the pull's.
    const std::optional<HookOutcome> hook = run_on_change(options.after, *target, outcome);
    if (options.after.json) {
        out << pull_json_line({ended, &*target, &outcome, outcome.next_retry, hook,
                               options.after.on_change_timeout})
            << '\n'
            << std::flush;
    } else if (hook && !hook->succeeded()) {
        err << on_change_failure_line(options.after, *target, *hook) << '\n' << std::flush;
    }
    return outcome.succeeded ? kExitSuccess : kExitFailure;
}

}  // namespace qel::cli
