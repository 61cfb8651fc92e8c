#pragma once

#include <filesystem>
#include <string_view>

#include "git/run_git.hpp"
#include "result.hpp"

namespace qel {

using PullResult = Result<void, GitError>;

// Brings `branch` of the working copy at `worktree` up to date with the same
// branch on `origin`: recovers an interrupted rebase, stashes local changes,
// fetches `origin <branch>` and rebases onto `origin/<branch>`, never relying
// on upstream tracking. Records the rebase outcome in the sync settings.
// A name that is not a valid branch name is refused before any git command
// runs, with the error git itself would report; so is an empty worktree path
// or one holding a NUL byte. After the recovery, a working copy whose HEAD is
// not `refs/heads/<branch>` (another branch, a detached HEAD) is refused with
// a Nonzero naming both, before anything is stashed, fetched or recorded.
PullResult pull_branch(std::string_view branch, const std::filesystem::path& worktree);

// True when `name` is a valid branch name by git's rules (those of
// `git check-ref-format --branch` for a plain name), except that a lone "@"
// and a leading '+' are refused too: a fetch would misread them.
bool is_valid_branch_name(std::string_view name);

}  // namespace qel
