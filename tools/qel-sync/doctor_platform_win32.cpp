#include "doctor_platform.hpp"

namespace qel::cli {

std::string install_git_command() {
    return "winget install --id Git.Git -e   # git 2.38 or later";
}

// The task of contrib/windows starts at logon, as the user, with the
// user's environment: what was checked here is what it gets.
std::optional<std::string> service_shares_environment_note() {
    return "a task started at logon gets your own environment: git was checked in it";
}

}  // namespace qel::cli
