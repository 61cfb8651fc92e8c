#include "home_check.hpp"

#include <system_error>

#include <qel_sync/tamber/home_dir.hpp>

#include "arguments.hpp"
#include "shown_text.hpp"

namespace qel::cli {

Result<std::filesystem::path, std::string> usable_home_dir() {
    std::filesystem::path home = home_dir();
    std::error_code error;
    if (!std::filesystem::is_directory(home, error)) {
        return unexpected("qel-sync: the home directory " + shown_name(path_as_text(home)) +
                          " is not a directory; set QEL_HOME to a directory");
    }
    return home;
}

}  // namespace qel::cli
