#include "git_environment.hpp"

#include <array>
#include <string_view>
#include <variant>

#include "process_environment.hpp"
#include "ssh_command_scan.hpp"

namespace qel::cli {

namespace {

constexpr const char* kSshCommand = "GIT_SSH_COMMAND";
constexpr const char* kBatchSsh = "ssh -o BatchMode=yes";

// What git and ssh print when they would have had to ask.
constexpr std::array<std::string_view, 7> kHttpCredentialWords = {
    "terminal prompts disabled",
    "could not read Username",
    "could not read Password",
    "Authentication failed",
    "HTTP Basic: Access denied",
    "The requested URL returned error: 401",
    "The requested URL returned error: 403",
};
constexpr std::array<std::string_view, 3> kSshKeyWords = {
    "Permission denied (publickey",
    "Permission denied, please try again",
    "passphrase",
};
constexpr std::string_view kHostKeyWords = "Host key verification failed";

template <std::size_t N>
bool says_any(std::string_view text, const std::array<std::string_view, N>& words) {
    for (const std::string_view word : words) {
        if (text.find(word) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::vector<EnvironmentChange> git_environment_for(const std::filesystem::path& directory,
                                                   Duration limit) {
    std::vector<EnvironmentChange> changes = {{"GIT_TERMINAL_PROMPT", "0"}};
    // The user's own SSH command wins. Read from the tool's environment,
    // which no pull changes, at each call: no state to set up first.
    if (environment_value(kSshCommand) || environment_value("GIT_SSH")) {
        return changes;
    }
    // Where the configuration files show that none can name an SSH command,
    // git need not be asked. Otherwise exit code 1 (no such key) and every
    // failure alike mean: no SSH command of the user's; a failure here shows
    // again in the pull.
    const auto files = git_config_files(directory);
    const bool configured = (!files || scan_for_ssh_command(*files) == SshCommandScan::AskGit) &&
                            run_git({"-C", directory, "config", "--get", "core.sshCommand"},
                                    std::nullopt, limit, changes)
                                .has_value();
    if (configured) {
        changes.push_back({kSshCommand, std::nullopt});
    } else {
        changes.push_back({kSshCommand, kBatchSsh});
    }
    return changes;
}

std::optional<std::string> credential_advice(const GitError& error) {
    const auto* nonzero = std::get_if<Nonzero>(&error);
    if (nonzero == nullptr) {
        return std::nullopt;
    }
    const std::string_view said = nonzero->stderr_text;
    if (said.find(kHostKeyWords) != std::string_view::npos) {
        return "the SSH host key of the remote is not known yet and qel-sync never asks: connect "
               "once by hand (ssh or git fetch) to accept it";
    }
    if (says_any(said, kSshKeyWords)) {
        return "the remote wants an SSH key qel-sync cannot use without asking: load the key "
               "into ssh-agent (ssh-add) or set up a key without a passphrase";
    }
    if (says_any(said, kHttpCredentialWords)) {
        return "the remote asks for credentials and qel-sync never prompts: set up a credential "
               "helper (git config --global credential.helper) that holds them, or use an SSH "
               "key";
    }
    return std::nullopt;
}

}  // namespace qel::cli
