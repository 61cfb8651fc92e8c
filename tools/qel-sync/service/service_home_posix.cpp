#include "service/service_home.hpp"
#include "status/working_copy_list.hpp"

namespace qel::cli {

// systemd's %S for the user manager is the per-user state directory
// ($XDG_STATE_HOME, else ~/.local/state).
std::optional<std::filesystem::path> service_state_root() {
    if (const auto state = user_state_dir()) {
        return *state / "qel-sync";
    }
    return std::nullopt;
}

std::string generic_path_text(const std::filesystem::path& path) {
    return path.native();
}

std::string service_home_name(const std::string& escaped_path) {
    return escaped_path;
}

}  // namespace qel::cli
