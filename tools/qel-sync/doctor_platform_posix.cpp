#include "doctor_platform.hpp"

namespace qel::cli {

std::string install_git_command() {
    return "sudo apt install git   # or your system's way to install git 2.38 or later";
}

std::optional<std::string> service_shares_environment_note() {
    return std::nullopt;
}

}  // namespace qel::cli
