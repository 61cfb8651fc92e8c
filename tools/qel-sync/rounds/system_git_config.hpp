#pragma once

#include <filesystem>
#include <optional>

namespace qel::cli {

// The system-wide git configuration file where its place is fixed, or
// nothing where it lies beside the installed git and only git can say.
std::optional<std::filesystem::path> default_system_git_config();

}  // namespace qel::cli
