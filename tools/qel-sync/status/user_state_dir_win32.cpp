#include "command_line/arguments.hpp"
#include "rounds/process_environment.hpp"
#include "status/working_copy_list.hpp"

namespace qel::cli {

std::optional<std::filesystem::path> user_state_dir() {
    const std::optional<std::string> local = environment_value("LOCALAPPDATA");
    if (!local || local->empty()) {
        return std::nullopt;
    }
    return path_from_argument(*local);
}

}  // namespace qel::cli
