#pragma once

// pull_branch: brings one branch of a working copy up to date with the same
// branch on its remote "origin", without relying on upstream tracking.
//
// The steps, in order, each through run_git with its own time limit: abort a
// rebase left half-finished (counted in the sync record), check that the
// working copy has the branch checked out, stash local changes, fetch
// "origin <branch>", and rebase onto "origin/<branch>" preferring the
// remote's side of conflicts. The rebase's outcome is recorded in the sync
// settings (settings_store.hpp): failures are counted, given a reason text
// and a time for the next attempt.
//
// What comes back: success, or the GitError of the step that stopped the
// pull. A branch name that is_valid_branch_name refuses, an empty worktree
// path or one holding a NUL byte are refused before any git runs; a working
// copy on another branch or a detached HEAD is refused before anything is
// changed. Nothing is thrown, except FatalError from the settings store when
// no home directory can be had.
//
// Threads: pulls of different working copies may run at once, but they
// share the one sync record, whose updates are not locked (the last save
// wins); two pulls of the same working copy at once fail on git's own lock
// files.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <qel_sync/git/run_git.hpp>
#include <qel_sync/result.hpp>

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

// What a caller may set for one pull.
struct PullBranchOptions {
    // The time limit of each git command the pull runs (the recovery's
    // abort keeps its own, shorter limit).
    Duration step_limit = Duration::from_secs(30);
};

// The step of a pull that stopped it.
enum class PullStep {
    Checks,    // the arguments, the repository or the checked-out branch were refused
    Lock,      // another pull of the same working copy held the lock
    Recovery,  // an operation in progress could not be cleared
    Stash,
    Fetch,
    Rebase,
};

// What one pull did, so that a caller need not ask git again.
struct PullReport {
    PullResult result;                    // what pull_branch(branch, worktree) would return
    std::optional<PullStep> failed_step;  // set exactly when `result` holds an error
    std::string head_before;              // full commit id of the branch before; empty if unknown
    std::string head_after;               // full commit id of HEAD afterwards; empty if unknown
    // The stash entry (its commit id) that the stash step made, if it made one.
    std::optional<std::string> stash_commit;
    // The stash entry that saved the working copy's changes before an
    // earlier pull's half-finished rebase was aborted, if one was needed.
    std::optional<std::string> set_aside_commit;
    bool aborted_earlier_rebase = false;  // the recovery aborted what an earlier pull left
    bool rebase_left_stopped = false;     // the rebase stopped; the next pull aborts it
};

// pull_branch with options, reporting what it did. Behaves as the
// two-argument form otherwise.
PullReport pull_branch(std::string_view branch, const std::filesystem::path& worktree,
                       const PullBranchOptions& options);

}  // namespace qel
