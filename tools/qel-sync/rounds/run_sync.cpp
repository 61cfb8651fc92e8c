#include <ostream>

#include "command_line/commands.hpp"
#include "output/error_text.hpp"
#include "command_line/exit_codes.hpp"
#include "rounds/run_target.hpp"
#include "watch/stop_signal.hpp"
#include "rounds/sync_once.hpp"
#include "status/working_copy_note.hpp"

namespace qel::cli {

int run_sync(const SyncOptions& options, const std::optional<std::string>& chosen_home,
             std::ostream& out, std::ostream& err) {
    // As for a pull: Ctrl-C waits for the bounded git commands.
    const StopSignal stop;
    const std::optional<PullTarget> target = prepare_run_target(options.target, chosen_home, err);
    if (!target) {
        return kExitFailure;
    }
    const PullOutcome outcome = sync_once(*target, options.choices);
    remember_working_copy(target->directory, target->home);
    (outcome.succeeded ? out : err) << printable(outcome.message) << '\n' << std::flush;
    return outcome.succeeded ? kExitSuccess : kExitFailure;
}

}  // namespace qel::cli
