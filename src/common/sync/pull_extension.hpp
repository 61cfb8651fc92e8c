#pragma once

// A pull with steps of a caller's run inside it, while the pull holds the
// working copy's lock: the two-way sync commits before the pull and pushes
// after it, and must not take the lock a second time (a second lock in the
// same process waits for the first).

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

    // After the refusals, the recovery and the branch check, before the
    // branch's commit is read. An error ends the pull there, unrecorded, with
    // no failed_step in the report (the step is the caller's).
    virtual std::optional<GitError> before_pull(const GitDirs& dirs) = 0;

    // After the rebase (or the finding that none was needed), before its
    // outcome is recorded: what is returned is recorded in its place. When
    // `rebased` succeeded and this returns an error, the report has no
    // failed_step (the step is the caller's).
    virtual GitResult after_rebase(const GitDirs& dirs, GitResult rebased) = 0;
};

// pull_branch with `extension`'s steps, except that nothing is stashed (the
// extension has dealt with the working copy's changes) and the fetch moves
// "origin/<branch>" only forward: a rewritten remote branch fails the fetch.
PullReport pull_branch_extended(std::string_view branch, const std::filesystem::path& worktree,
                                const PullBranchOptions& options, PullExtension& extension);

}  // namespace qel
