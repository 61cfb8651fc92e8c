#pragma once

// One two-way sync as the `sync` and `watch --push` commands make it:
// sync_branch run on the target, and the outcome put in plain words.

#include <cstddef>
#include <string>

#include "rounds/pull_once.hpp"
#include "rounds/pull_target.hpp"

namespace qel::cli {

// Success: "<dir>: <branch>: committed N files, pulled N commits, pushed N
// commits, at <hash>" (seven digits of the new HEAD), then "; conflicts:
// 'p' (origin's side kept, this machine's in 'c')..." and "; not committed:
// 'p' (why)..." when there are any. Failure: "<dir>: <branch> not synced: "
// and the error in plain words, a note when the failure could not be
// recorded (record_note.hpp), and the left-out paths. At most
// kLeftOutNamedOnALine left-out paths are named, followed by ", and N more"
// when there are others. The other fields as for a pull, and the sync's
// conflicts, left-out paths and failure kind; `stash_commit` is set only
// when the sync had to put changes made during a stopped rebase aside.
inline constexpr std::size_t kLeftOutNamedOnALine = 5;

// `git_environment` as for pull_once.
PullOutcome sync_once(const PullTarget& target, const SyncChoices& choices,
                      const std::optional<std::vector<EnvironmentChange>>& git_environment = {});

// "1 file", "2 files": `count` with `one` or `many`.
std::string counted(std::size_t count, const char* one, const char* many);

// "20,380": `count` with a comma between each group of three digits.
std::string with_thousands(std::size_t count);

}  // namespace qel::cli
