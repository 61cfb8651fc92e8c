#include "service/service_home.hpp"

#include <algorithm>

#include "command_line/arguments.hpp"
#include "service/unit_name.hpp"
#include "status/working_copy_list.hpp"

namespace qel::cli {

// Beside the per-user default home, under the user's own local data.
std::optional<std::filesystem::path> service_state_root() {
    if (const auto local = user_state_dir()) {
        return *local / "qel-sync" / "state";
    }
    return std::nullopt;
}

std::string generic_path_text(const std::filesystem::path& path) {
    std::string text = path_as_text(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

std::string service_home_name(const std::string& escaped_path) {
    return windows_safe_name(escaped_path);
}

}  // namespace qel::cli
