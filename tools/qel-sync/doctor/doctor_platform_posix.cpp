#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <system_error>

#include "doctor/doctor_platform.hpp"

namespace qel::cli {

std::string install_git_command() {
    return "sudo apt install git   # or your system's way to install git 2.38 or later";
}

std::optional<std::string> service_shares_environment_note() {
    return std::nullopt;
}

std::optional<std::filesystem::path> find_in_search_path(const std::string& search_path,
                                                         const std::string& name) {
    std::string_view rest = search_path;
    while (true) {
        const std::size_t colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        // An empty entry is the current directory, as execvp reads it.
        const std::filesystem::path candidate =
            std::filesystem::path(entry.empty() ? "." : std::string(entry)) / name;
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error) &&
            ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(colon + 1);
    }
}

bool agent_socket_missing(const std::string& address) {
    struct stat status {};
    return ::stat(address.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode);
}

}  // namespace qel::cli
