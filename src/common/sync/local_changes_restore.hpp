#pragma once

// The pull's last step when asked to: the stash entry the pull made is put
// back, as `git pull --autostash` does, without ever losing what it holds.
// It runs under the pull lock, right after the rebase, so that no other
// pull of the working copy runs between the two.

#include <filesystem>
#include <string>

#include <qel_sync/sync/pull.hpp>

#include "git_runner.hpp"

namespace qel {

// Applies `stash_commit` (the entry the pull just made) to the working copy
// whose top is `top`, and drops the entry only when it applied cleanly.
// Before anything is applied: a working copy that is not clean (a file saved
// while the pull ran) or an untracked file of the entry whose path the
// pulled commits now hold (git's apply would put the entry's tracked
// changes back and then stop at that file) leaves everything as it is, the
// entry in the stash. An apply that conflicts has what it wrote taken back
// (the files reset to the pulled commit, the untracked files it restored
// removed by name) and the entry stays.
LocalChangesRestore restore_local_changes(const GitRunner& git, const std::filesystem::path& top,
                                          const std::string& stash_commit);

}  // namespace qel
