#pragma once

// The environment a systemd user service starts in: the user manager's
// (`systemctl --user show-environment`), which is not the login shell's. A
// variable set in ~/.bashrc or by the desktop session (SSH_AUTH_SOCK, a
// display for a credential helper) reaches a service only when it was
// imported into the manager.
//
// Calling sequence: service_manager_environment() once; compare with
// whole_environment() (process_environment.hpp) and hand
// changes_between(ours, its) to each git that should run as the service
// would. Each call starts systemctl or loginctl, bounded by the limit; no
// threads of its own.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qel_sync/process/environment_change.hpp>
#include <qel_sync/result.hpp>

namespace qel::cli {

using Variables = std::map<std::string, std::string>;

// The user manager's environment; why it could not be had (no systemctl,
// no user manager running), for a person, otherwise.
Result<Variables, std::string> service_manager_environment(std::chrono::milliseconds limit);

// The lines of `systemctl show-environment`: NAME=VALUE, the value in the
// $'...' form of the shell where it holds characters that need it.
Variables parse_show_environment(std::string_view text);

// The changes that make a child of a process with `ours` start with
// exactly `theirs`.
std::vector<EnvironmentChange> changes_between(const Variables& ours, const Variables& theirs);

// Whether the user's manager keeps running after the last logout
// (`loginctl show-user <user> -p Linger`); nothing when loginctl gave no
// answer.
std::optional<bool> user_lingers(const std::string& user, std::chrono::milliseconds limit);

}  // namespace qel::cli
