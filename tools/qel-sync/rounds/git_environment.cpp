#include "rounds/git_environment.hpp"

#include <string_view>
#include <variant>

#include <qel_sync/git/git_words.hpp>

#include "rounds/process_environment.hpp"
#include "rounds/ssh_command_scan.hpp"

namespace qel::cli {

namespace {

constexpr const char* kSshCommand = "GIT_SSH_COMMAND";
constexpr const char* kBatchSsh = "ssh -o BatchMode=yes";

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
    if (git_says(said, GitSaying::UnknownHostKey)) {
        return "the SSH host key of the remote is not known yet and qel-sync never asks: connect "
               "once by hand (ssh or git fetch) to accept it";
    }
    if (git_says(said, GitSaying::SshKeyRefused)) {
        return "the remote wants an SSH key qel-sync cannot use without asking: load the key "
               "into ssh-agent (ssh-add) or set up a key without a passphrase";
    }
    if (git_says(said, GitSaying::CredentialsNeeded)) {
        return "the remote asks for credentials and qel-sync never prompts: set up a credential "
               "helper (git config --global credential.helper) that holds them, or use an SSH "
               "key";
    }
    return std::nullopt;
}

}  // namespace qel::cli
