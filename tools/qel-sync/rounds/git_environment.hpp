#pragma once

// A git that never asks. The tool runs unattended: a prompt for a user name,
// a password, an SSH passphrase or an unknown host key would wait on a
// terminal nobody watches until the command's time limit, and then the
// real cause is lost. So every git the tool starts is told not to prompt,
// and fails at once with words that say what is missing.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <qel_sync/git/git_error.hpp>
#include <qel_sync/git/run_git.hpp>

namespace qel::cli {

// The changes to the environment every git of one pull (or sync) of
// `directory` gets: GIT_TERMINAL_PROMPT=0, and SSH in batch mode (no
// passphrase, password or host-key question) unless the user configured
// their own SSH command, in the environment (GIT_SSH_COMMAND or GIT_SSH)
// or as core.sshCommand (which git
// reads only when GIT_SSH_COMMAND is unset, so the tool then removes it).
// git is asked for core.sshCommand only when its configuration files might
// name one (ssh_command_scan.hpp); a change of the configuration is seen by
// the next call. A watch calls it when it starts and again only after a
// failure that needs a person, so that an idle period starts no git for it.
// The tool's own environment is not changed.
std::vector<EnvironmentChange> git_environment_for(const std::filesystem::path& directory,
                                                   Duration limit);

// For a failure that came from missing credentials: what to set up,
// in a sentence; nothing for any other failure.
std::optional<std::string> credential_advice(const GitError& error);

}  // namespace qel::cli
