#include "rounds/system_git_config.hpp"

namespace qel::cli {

// Git for Windows keeps it under its own installation directory.
std::optional<std::filesystem::path> default_system_git_config() {
    return std::nullopt;
}

}  // namespace qel::cli
