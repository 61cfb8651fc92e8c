#include <string>

#include <qel_sync/tamber/settings_error.hpp>

#include "home_fallback.hpp"

namespace qel::tamber {

// The XDG base directory rules: XDG_DATA_HOME counts only when it is an
// absolute path, else the data directory is $HOME/.local/share.
std::filesystem::path fallback_home_dir(EnvStatus /*userprofile*/) {
    const EnvVar data_home = read_env_var("XDG_DATA_HOME");
    if (data_home.is_set_and_not_empty()) {
        auto base = path_from_utf8(data_home.text);
        if (base.is_absolute()) {
            return base / "qel";
        }
    }
    const EnvVar home = read_env_var("HOME");
    if (home.is_set_and_not_empty()) {
        return path_from_utf8(home.text) / ".local" / "share" / "qel";
    }
    const std::string_view cause =
        home.status == EnvStatus::Set ? "empty" : env_status_cause(home.status);
    throw FatalError("XDG_DATA_HOME or HOME must be set: " + std::string(cause));
}

}  // namespace qel::tamber
