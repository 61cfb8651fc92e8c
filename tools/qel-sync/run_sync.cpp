#include <ostream>

#include "commands.hpp"
#include "error_text.hpp"
#include "exit_codes.hpp"
#include "git_environment.hpp"
#include "home_check.hpp"
#include "stop_signal.hpp"
#include "sync_once.hpp"
#include "working_copy_note.hpp"

namespace qel::cli {

int run_sync(const SyncOptions& options, const std::optional<std::string>& chosen_home,
             std::ostream& out, std::ostream& err) {
    // As for a pull: no usable home directory stops the tool before the
    // working copy is touched, git never prompts, and Ctrl-C waits for the
    // bounded git commands.
    const auto home = usable_home_dir(chosen_home);
    if (!home) {
        err << printable(home.error()) << '\n' << std::flush;
        return kExitFailure;
    }
    note_user_ssh_command();
    const StopSignal stop;
    auto target = resolve_pull_target(options.target);
    if (!target) {
        err << printable(target.error()) << '\n' << std::flush;
        return kExitFailure;
    }
    target->home = *home;
    const PullOutcome outcome = sync_once(*target, options.choices);
    remember_working_copy(target->directory, *home);
    (outcome.succeeded ? out : err) << printable(outcome.message) << '\n' << std::flush;
    return outcome.succeeded ? kExitSuccess : kExitFailure;
}

}  // namespace qel::cli
