#pragma once

// The per-user list of the working copies that watches sync, each with the
// home that holds its record, so that `status -C <dir>` finds the record of
// a watch started with any --home (a service's included) with no --home of
// its own.
//
// Where: "qel-sync/working-copies" in the per-user state directory:
// $XDG_STATE_HOME, else ~/.local/state (so a service's
// ~/.local/state/qel-sync/<escaped path> home sits beside it); on Windows
// %LOCALAPPDATA%. A JSON array of {"worktree": "<top>", "home": "<dir>"},
// paths as UTF-8, one entry per working copy (the watch started last wins),
// replaced through a temporary file and a rename under a lock
// ("working-copies.lock" beside it).
//
// Failures: none for the watch and status. A list that cannot be written
// is not written (the watch runs all the same; only status has to be told
// --home); one that cannot be read or is no JSON array reads as empty.
// Only `status --forget`, which a person asks for, is told that the list
// could not be rewritten.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <qel_sync/result.hpp>

namespace qel::cli {

// The list's file; nothing when no per-user state directory can be had.
std::optional<std::filesystem::path> working_copy_list_file();

// Adds (or replaces) the entry of the working copy whose top is `top`.
void list_working_copy(const std::filesystem::path& top, const std::filesystem::path& home);

// The home listed for the working copy holding `directory` (its top or a
// folder inside it): the entry of the nearest listed directory at or above
// it.
std::optional<std::filesystem::path> listed_home(const std::filesystem::path& directory);

// The home of the watch of the working copy holding `directory` (-C; the
// current directory when absent), for status and the steering commands
// when neither --home nor QEL_HOME chose one: its listed home, when that
// exists on disk.
std::optional<std::filesystem::path> watched_home(const std::optional<std::string>& directory);

struct ListedWorkingCopy {
    std::filesystem::path worktree;  // the top, as listed
    std::filesystem::path home;
};

// Every entry of the list, ordered by the working copy's path; entries are
// returned whether or not their working copy is still there.
std::vector<ListedWorkingCopy> listed_working_copies();

// Removes the entry of the working copy whose top is `top` (one that is
// gone, or that no watch syncs any more): true when there was one, false
// when none was listed; the system's words when the list cannot be
// rewritten.
Result<bool, std::string> unlist_working_copy(const std::filesystem::path& top);

// Platform: the per-user state directory, as above.
std::optional<std::filesystem::path> user_state_dir();

}  // namespace qel::cli
