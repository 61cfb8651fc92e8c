#include "rounds/home_check.hpp"

#include <system_error>

#include <qel_sync/tamber/home_dir.hpp>

#include "command_line/arguments.hpp"
#include "output/shown_text.hpp"

namespace qel::cli {

Result<std::filesystem::path, std::string> usable_home_dir(
    const std::optional<std::string>& chosen) {
    std::error_code error;
    std::filesystem::path home;
    if (chosen && !chosen->empty()) {
        home = path_from_argument(*chosen);
        if (!std::filesystem::exists(std::filesystem::symlink_status(home, error))) {
            std::filesystem::create_directories(home, error);
        }
    } else {
        home = home_dir();
    }
    if (!std::filesystem::is_directory(home, error)) {
        return unexpected("qel-sync: the home directory " + shown_name(path_as_text(home)) +
                          " is not a directory; set QEL_HOME to a directory");
    }
    return home;
}

}  // namespace qel::cli
