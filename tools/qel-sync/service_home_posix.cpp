#include "service_home.hpp"

namespace qel::cli {

// systemd's %S for the user manager: $XDG_STATE_HOME, else ~/.local/state.
std::optional<std::filesystem::path> service_state_root() {
    if (const auto state = nonempty_variable("XDG_STATE_HOME")) {
        return *state / "qel-sync";
    }
    if (const auto home = nonempty_variable("HOME")) {
        return *home / ".local" / "state" / "qel-sync";
    }
    return std::nullopt;
}

std::string generic_path_text(const std::filesystem::path& path) {
    return path.native();
}

}  // namespace qel::cli
