#pragma once

// Whether the user may have configured an SSH command of their own, told
// from git's configuration files without starting git.
//
// Asking git (`git config --get core.sshCommand`) costs a process on every
// pull, about as much as the rest of an up-to-date pull's own work. Most
// configurations are plain files without includes; in those, a file that
// never spells "sshcommand" (in any case) cannot set core.sshCommand. Only
// when that cannot be told for sure is git asked.

#include <filesystem>
#include <optional>
#include <vector>

namespace qel::cli {

enum class SshCommandScan {
    None,    // no configuration file can set core.sshCommand
    AskGit,  // one might (it names it, includes another file, or cannot be read)
};

// The verdict for these files; a file that does not exist counts as empty.
SshCommandScan scan_for_ssh_command(const std::vector<std::filesystem::path>& files);

// The configuration files git reads for the working copy at `directory`,
// or nothing when they cannot all be named here (configuration given in
// the environment, a linked worktree, a platform whose system file lies
// beside git itself).
std::optional<std::vector<std::filesystem::path>> git_config_files(
    const std::filesystem::path& directory);

}  // namespace qel::cli
