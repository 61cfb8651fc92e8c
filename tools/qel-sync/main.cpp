// qel-sync: keeps a Git working copy in step with its remote from a shell,
// a scheduled task or a service.

#include <exception>
#include <iostream>
#include <type_traits>
#include <variant>

#include <qel_sync/tamber/settings_store.hpp>

#include "command_line/arguments.hpp"
#include "command_line/command_line.hpp"
#include "command_line/commands.hpp"
#include "output/console.hpp"
#include "output/error_text.hpp"
#include "command_line/exit_codes.hpp"

int main(int argc, char** argv) {
    using namespace qel::cli;
    prepare_standard_streams();
    try {
        const ParsedCommandLine parsed =
            parse_command_line(utf8_arguments(argc, argv), std::cout, std::cerr);
        if (!parsed.command) {
            return parsed.exit_code;
        }
        // --home is handed to each command, which gives it to the library:
        // the tool never changes its own environment.
        const std::optional<std::string>& home = parsed.home;
        return std::visit(
            [&home](const auto& options) {
                using O = std::decay_t<decltype(options)>;
                if constexpr (std::is_same_v<O, PullOptions>) {
                    return run_pull(options, home, std::cout, std::cerr);
                } else if constexpr (std::is_same_v<O, StatusOptions>) {
                    return run_status(options, home, std::cout, std::cerr, stdout_wants_colour());
                } else if constexpr (std::is_same_v<O, SyncOptions>) {
                    return run_sync(options, home, std::cout, std::cerr);
                } else if constexpr (std::is_same_v<O, SteerOptions>) {
                    return run_steer(options, home, std::cout, std::cerr);
                } else if constexpr (std::is_same_v<O, DoctorOptions>) {
                    return run_doctor(options, home, std::cout, std::cerr);
                } else if constexpr (std::is_same_v<O, ConflictsOptions>) {
                    return run_conflicts(options, std::cout, std::cerr);
                } else if constexpr (std::is_same_v<O, ResolveOptions>) {
                    return run_resolve(options, home, std::cout, std::cerr);
                } else if constexpr (std::is_same_v<O, HistoryOptions>) {
                    return run_history(options, std::cout, std::cerr);
                } else if constexpr (std::is_same_v<O, RestoreOptions>) {
                    return run_restore(options, home, std::cout, std::cerr);
                } else if constexpr (std::is_same_v<O, ServiceOptions>) {
                    return run_service(options, std::cout, std::cerr);
                } else {
                    return run_watch(options, home, std::cout, std::cerr);
                }
            },
            *parsed.command);
    } catch (const qel::FatalError& fatal) {
        // No usable home directory: the library stops; the tool says why.
        std::cerr << "qel-sync: " << printable(fatal.what()) << '\n';
        return kExitFailure;
    } catch (const std::exception& error) {
        std::cerr << "qel-sync: " << printable(error.what()) << '\n';
        return kExitFailure;
    }
}
