#pragma once

// A pull with a caller's steps inside it, while the pull holds the working
// copy's lock: the two-way sync commits, merges and pushes there, after the
// pull's refusals and recovery, and must not take the lock a second time (a
// second lock in the same process waits for the first).

#include <filesystem>
#include <optional>
#include <string_view>

#include <qel_sync/git/run_git.hpp>
#include <qel_sync/sync/pull.hpp>

#include "git_dir.hpp"

namespace qel {

class PullExtension {
  public:
    virtual ~PullExtension() = default;

    // After the refusals, the recovery and the branch check, in place of the
    // stash, the fetch and the rebase. What it returns is recorded as the
    // rebase's outcome would be; an error ends the pull with no failed_step
    // in the report (the step is the caller's).
    virtual GitResult run_inside_lock(const GitDirs& dirs) = 0;
};

// pull_branch with `extension`'s steps in place of its stash, fetch and
// rebase.
PullReport pull_branch_extended(std::string_view branch, const std::filesystem::path& worktree,
                                const PullBranchOptions& options, PullExtension& extension);

}  // namespace qel
