#include <optional>
#include <ostream>

#include "command_line/arguments.hpp"
#include "command_line/commands.hpp"
#include "output/error_text.hpp"
#include "command_line/exit_codes.hpp"
#include "rounds/home_check.hpp"
#include "rounds/process_environment.hpp"
#include "output/shown_text.hpp"
#include "watch/watch_presence.hpp"
#include "status/working_copy_list.hpp"

namespace qel::cli {

namespace {

// Wakes the running watch, if any (none: the next one starts unpaused).
void tell_watch(const std::filesystem::path& home, const char* then, std::ostream& out) {
    const std::optional<std::uint32_t> pid = running_watch(home);
    if (pid && !request_sync_now(*pid)) {
        out << "qel-sync: the watch (process " << *pid << ") could not be reached; " << then
            << " at its next round\n";
    }
}

// --home or QEL_HOME when given; else, as status finds it, the home of the
// watch of -C's (or the current directory's) working copy, so that a
// service's watch is steered from inside its working copy; else the
// default home.
std::optional<std::string> steered_home(const SteerOptions& options,
                                        const std::optional<std::string>& chosen_home) {
    if (chosen_home || environment_value("QEL_HOME")) {
        return chosen_home;
    }
    if (const std::optional<std::filesystem::path> listed = watched_home(options.directory)) {
        return path_as_text(*listed);
    }
    return std::nullopt;
}

}  // namespace

int run_steer(const SteerOptions& options, const std::optional<std::string>& chosen_home,
              std::ostream& out, std::ostream& err) {
    const auto home = usable_home_dir(steered_home(options, chosen_home));
    if (!home) {
        err << printable(home.error()) << '\n' << std::flush;
        return kExitFailure;
    }
    switch (options.action) {
        case SteerAction::SyncNow: {
            const std::optional<std::uint32_t> pid = running_watch(*home);
            if (!pid) {
                err << "qel-sync: no watch runs for the home " << shown_name(path_as_text(*home))
                    << '\n';
                return kExitFailure;
            }
            if (!request_sync_now(*pid)) {
                err << "qel-sync: the watch (process " << *pid << ") could not be reached\n";
                return kExitFailure;
            }
            out << "qel-sync: asked the watch (process " << *pid << ") to sync now"
                << (watch_paused(*home) ? "; it is paused and syncs once resumed" : "") << '\n';
            return kExitSuccess;
        }
        case SteerAction::Pause:
            if (const std::error_code error = set_paused(*home, true)) {
                err << "qel-sync: cannot pause: " << error.message() << '\n';
                return kExitFailure;
            }
            out << "qel-sync: paused; the watch syncs nothing until `qel-sync resume`\n";
            return kExitSuccess;
        case SteerAction::Resume:
            if (const std::error_code error = set_paused(*home, false)) {
                err << "qel-sync: cannot resume: " << error.message() << '\n';
                return kExitFailure;
            }
            out << "qel-sync: resumed\n";
            tell_watch(*home, "it syncs", out);
            return kExitSuccess;
    }
    return kExitFailure;
}

}  // namespace qel::cli
