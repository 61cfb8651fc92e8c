#include "command_line/arguments.hpp"
#include "rounds/process_environment.hpp"
#include "status/working_copy_list.hpp"

namespace qel::cli {

// The XDG base directory rule: a relative $XDG_STATE_HOME is to be ignored.
std::optional<std::filesystem::path> user_state_dir() {
    if (const std::optional<std::string> state = environment_value("XDG_STATE_HOME")) {
        const std::filesystem::path dir = path_from_argument(*state);
        if (dir.is_absolute()) {
            return dir;
        }
    }
    const std::optional<std::string> home = environment_value("HOME");
    if (!home || home->empty()) {
        return std::nullopt;
    }
    return path_from_argument(*home) / ".local" / "state";
}

}  // namespace qel::cli
