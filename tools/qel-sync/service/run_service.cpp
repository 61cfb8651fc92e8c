#include <filesystem>
#include <ostream>
#include <system_error>

#include <qel_sync/process/run_program.hpp>
#include <qel_sync/sync/working_copy_state.hpp>

#include "command_line/arguments.hpp"
#include "command_line/commands.hpp"
#include "command_line/exit_codes.hpp"
#include "command_line/service_command_line.hpp"
#include "output/error_text.hpp"
#include "output/shown_text.hpp"
#include "service/service_home.hpp"
#include "service/service_manager.hpp"
#include "service/unit_name.hpp"
#include "status/working_copy_list.hpp"
#include "watch/working_copy_claim.hpp"

namespace qel::cli {

namespace fs = std::filesystem;

namespace {

// `systemctl --user restart` waits for the watch's READY=1, which comes
// after its first round: each of the round's git commands has its own
// limit.
constexpr std::chrono::minutes kManagerLimit{10};

// The working copy the service is for: the top of -C's (or the current
// directory's) working copy, the nearest folder at or above it that holds
// a ".git" (as the watch's claim on it finds it), so that the service of
// ~/notes is one whichever folder of it was named. Without one, the
// directory as given, made absolute, which only remove accepts.
std::optional<ServiceTarget> service_target(const ServiceOptions& options, bool needs_git,
                                            std::ostream& err) {
    std::error_code error;
    fs::path directory =
        options.directory ? path_from_argument(*options.directory) : fs::current_path(error);
    if (error) {
        err << "qel-sync: the current directory cannot be told: " << error.message() << '\n';
        return std::nullopt;
    }
    directory = fs::absolute(directory, error).lexically_normal();
    if (!directory.has_filename() && directory.has_parent_path()) {
        directory = directory.parent_path();
    }
    std::optional<fs::path> top;
    for (fs::path at = directory;; at = at.parent_path()) {
        if (fs::exists(at / ".git", error)) {
            top = at;
            break;
        }
        if (at.parent_path() == at || at.empty()) {
            break;
        }
    }
    if (top) {
        directory = *top;
    } else if (needs_git) {
        err << "qel-sync: " << shown_name(path_as_text(directory))
            << " is no git working copy: clone the repository there first\n";
        return std::nullopt;
    }
    ServiceTarget target;
    target.worktree = directory;
    target.path_text = service_path_text(directory);
    target.escaped = escaped_unit_path(target.path_text);
    const std::optional<fs::path> home = service_home_path(directory);
    if (!home) {
        err << "qel-sync: no directory for the service's record: set HOME (or XDG_STATE_HOME)\n";
        return std::nullopt;
    }
    target.home = *home;
    const std::optional<fs::path> program = own_program();
    if (!program) {
        err << "qel-sync: this program's own file cannot be told\n";
        return std::nullopt;
    }
    target.program = *program;
    return target;
}

// A watch of the working copy started by hand (or by another home) would
// refuse the service's watch at each start: one watch per working copy. The
// service's own watch is no obstacle: add again restarts it with the new
// options.
std::optional<std::string> other_watch(const ServiceTarget& target) {
    const std::optional<std::uint32_t> pid = watch_of_working_copy(target.worktree);
    if (!pid) {
        return std::nullopt;
    }
    const std::optional<WorkingCopyWatch> watch = read_working_copy_state(target.worktree).watch;
    std::error_code error;
    if (watch && fs::equivalent(path_from_argument(watch->home), target.home, error)) {
        return std::nullopt;
    }
    return "a watch (process " + std::to_string(*pid) + ", home " +
           shown_name(watch ? watch->home : std::string("unknown")) + ") already syncs " +
           shown_name(target.path_text) +
           "; one watch per working copy: stop it, then add the service";
}

}  // namespace

bool run_manager(const fs::path& program, const std::vector<std::string>& args, std::ostream& out,
                 std::ostream& err) {
    out << std::flush;
    err << std::flush;
    std::vector<ProcessArg> process_args(args.begin(), args.end());
    const std::string program_text = path_as_text(program);
    ProgramRun run;
    run.program = program_text;
    run.args = process_args;
    run.time_limit = kManagerLimit;
    const ProgramOutcome outcome = run_program(run);
    if (outcome.succeeded()) {
        return true;
    }
    std::string command = shown_name(program.filename().string());
    for (const std::string& arg : args) {
        command += " " + shown_name(arg);
    }
    err << "qel-sync: `" << command << "` failed: "
        << (outcome.kind == ProgramOutcome::Kind::Exited
                ? "exit code " + std::to_string(outcome.code)
            : outcome.kind == ProgramOutcome::Kind::NotStarted ? printable(outcome.problem)
                                                               : std::string("it was ended"))
        << '\n';
    return false;
}

int run_service(const ServiceOptions& options, std::ostream& out, std::ostream& err) {
    if (options.action == ServiceOptions::Action::List) {
        return list_services(out, err);
    }
    const bool adding = options.action == ServiceOptions::Action::Add;
    const std::optional<ServiceTarget> target = service_target(options, adding, err);
    if (!target) {
        return kExitFailure;
    }
    if (!adding) {
        return remove_service(*target, out, err);
    }
    if (const std::optional<std::string> refusal = other_watch(*target)) {
        err << "qel-sync: " << printable(*refusal) << '\n';
        return kExitFailure;
    }
    // The home on the command line, not the manager's idea of it: a user
    // manager's StateDirectory= root (%S) is ~/.config up to systemd 253 and
    // ~/.local/state after, and a task has no environment of its own.
    std::vector<std::string> watch_args =
        service_watch_arguments(options, path_as_text(target->worktree));
    watch_args.emplace_back("--home");
    watch_args.push_back(path_as_text(target->home));
    const int added = add_service(*target, watch_args, out, err);
    if (added == kExitSuccess) {
        // The watch lists itself as it starts; listed now, status and the
        // steering commands find the service's home even before that.
        list_working_copy(target->worktree, target->home);
    }
    return added;
}

}  // namespace qel::cli
