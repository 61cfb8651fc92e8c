#include <qel_sync/tamber/home_dir.hpp>

#include <string>
#include <system_error>

#include <qel_sync/tamber/settings_error.hpp>

#include "environment.hpp"
#include "file_system.hpp"
#include "home_fallback.hpp"

namespace qel {

namespace {

// Creates `dir` with its parents unless some entry of that name exists;
// whatever exists is taken as it is.
void ensure_directory(const std::filesystem::path& dir, const char* failure_message) {
    if (tamber::entry_exists(dir)) {
        return;
    }
    if (const auto error = tamber::make_directories(dir)) {
        throw FatalError(std::string(failure_message) + ": " + error.message());
    }
}

}  // namespace

std::filesystem::path default_home_dir() {
    using namespace tamber;
    const EnvVar local = read_env_var("LOCALAPPDATA");
    if (local.is_set_and_not_empty()) {
        return path_from_utf8(local.text) / "qel";
    }
    const EnvVar profile = read_env_var("USERPROFILE");
    if (profile.status == EnvStatus::Set) {
        // An empty profile gives the relative path AppData/Local/qel.
        return path_from_utf8(profile.text) / "AppData" / "Local" / "qel";
    }
    return fallback_home_dir(profile.status);
}

std::filesystem::path home_dir() {
    using namespace tamber;
    const EnvVar override_dir = read_env_var("QEL_HOME");
    if (override_dir.is_set_and_not_empty()) {
        auto dir = path_from_utf8(override_dir.text);
        ensure_directory(dir, "Failed to create QEL_HOME directory");
        return dir;
    }
    auto dir = default_home_dir();
    ensure_directory(dir, "Failed to create qel home directory");
    return dir;
}

}  // namespace qel
