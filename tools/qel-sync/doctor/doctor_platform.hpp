#pragma once

// What `qel-sync doctor` says differently per platform: how git is
// installed, whether the service gets an environment of its own (a systemd
// user manager's) that needs checking apart from the shell's, and what an
// ssh agent's address is.

#include <filesystem>
#include <optional>
#include <string>

namespace qel::cli {

// The command that installs git.
std::string install_git_command();

// Where the service runs in the user's own environment (a Windows task at
// logon), the note that says so; nothing where a user manager's environment
// is to be asked for.
std::optional<std::string> service_shares_environment_note();

// The program `name` as a search path of another environment finds it (a
// PATH value: the service's), by the rule the platform's exec follows;
// nothing when none of its entries holds one that may be run.
std::optional<std::filesystem::path> find_in_search_path(const std::string& search_path,
                                                         const std::string& name);

// Whether SSH_AUTH_SOCK's value names no socket: an agent whose session
// ended, or a value imported from another one. False where the agent's
// address is no file (Windows' OpenSSH agent is a named pipe).
bool agent_socket_missing(const std::string& address);

}  // namespace qel::cli
