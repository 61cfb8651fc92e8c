#pragma once

// Where a service's watch keeps its record: the home of its own that the
// systemd unit gives each instance (StateDirectory=qel-sync/%i, so
// $XDG_STATE_HOME/qel-sync/<escaped path>, ~/.local/state by default) and
// that the Windows task passes with --home (<escaped path> under
// %LOCALAPPDATA%\qel-sync\state). `service add` lists the working copy with
// this home in the per-user list of watched working copies
// (working_copy_list.hpp), where `status`, `pause`, `resume` and `sync-now`
// find it by -C (or the current directory) alone.
//
// Failures: none; a directory that cannot be told gives nothing. Reads the
// environment.

#include <filesystem>
#include <optional>
#include <string>

namespace qel::cli {

// The working copy's name for services: absolute, made simple, "/"
// separators; the text escaped_unit_path() takes.
std::string service_path_text(const std::filesystem::path& worktree);

// The directory under which every service home lies; nothing when neither
// XDG_STATE_HOME nor HOME (LOCALAPPDATA on Windows) says where.
std::optional<std::filesystem::path> service_state_root();

// The home a service of `worktree` uses, whether or not it exists.
std::optional<std::filesystem::path> service_home_path(const std::filesystem::path& worktree);

// Platform (service_home_posix.cpp, service_home_win32.cpp): `path` as
// UTF-8 (POSIX: its bytes) with "/" separators.
std::string generic_path_text(const std::filesystem::path& path);

// Platform: the home's directory name for the escaped path: the unit's %i
// as it is (POSIX), windows_safe_name (Windows).
std::string service_home_name(const std::string& escaped_path);

// A variable of the environment naming a directory; nothing when unset or
// empty.
std::optional<std::filesystem::path> nonempty_variable(const char* name);

}  // namespace qel::cli
