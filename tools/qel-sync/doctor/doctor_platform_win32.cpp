#include "doctor/doctor_platform.hpp"

namespace qel::cli {

std::string install_git_command() {
    return "winget install --id Git.Git -e   # git 2.38 or later";
}

// The task of contrib/windows starts at logon, as the user, with the
// user's environment: what was checked here is what it gets.
std::optional<std::string> service_shares_environment_note() {
    return "a task started at logon gets your own environment: git was checked in it";
}

// Never asked: the task shares the user's environment (above).
std::optional<std::filesystem::path> find_in_search_path(const std::string&, const std::string&) {
    return std::nullopt;
}

// A named pipe by default; ssh says itself when the agent is away.
bool agent_socket_missing(const std::string&) {
    return false;
}

}  // namespace qel::cli
