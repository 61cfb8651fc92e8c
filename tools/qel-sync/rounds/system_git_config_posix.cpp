#include <unistd.h>

#include <string>
#include <string_view>
#include <system_error>

#include "rounds/process_environment.hpp"
#include "rounds/system_git_config.hpp"

namespace qel::cli {

namespace {

// The first "git" on PATH that may be run, as the runner's search finds it.
std::optional<std::filesystem::path> git_on_path() {
    const auto path = environment_value("PATH");
    if (!path) {
        return std::nullopt;
    }
    std::string_view rest = *path;
    while (true) {
        const std::size_t colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        const std::filesystem::path candidate =
            std::filesystem::path(entry.empty() ? "." : std::string(entry)) / "git";
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace

// git built with the prefix /usr (as Debian's is) reads /etc/gitconfig; any
// other git keeps it under its own prefix, which only git itself can name.
std::optional<std::filesystem::path> default_system_git_config() {
    const auto git = git_on_path();
    if (git && (*git == "/usr/bin/git" || *git == "/bin/git")) {
        return std::filesystem::path("/etc/gitconfig");
    }
    return std::nullopt;
}

}  // namespace qel::cli
