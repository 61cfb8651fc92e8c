#pragma once

// pull_branch: brings one branch of a working copy up to date with the same
// branch on its remote "origin", without relying on upstream tracking.
//
// The steps, in order: refuse what cannot be pulled (an invalid branch name,
// an empty path or one holding a NUL, a bare repository); take the pull lock
// of the working copy; clear a rebase that an earlier pull left
// half-finished (counted in the sync record); check that the working copy
// has the branch checked out; stash local changes; fetch the branch, by its
// full ref name, into "origin/<branch>"; and rebase onto "origin/<branch>"
// with "-X theirs", which during a rebase favours the commits being
// replayed: the local ones. Where the branch already is at the fetched
// commit there is nothing to rebase, and no rebase runs. The rebase's
// outcome (or that nothing was needed) is recorded in the sync settings
// (settings_store.hpp): failures are counted, given a reason text and a
// time for the next attempt.
//
// HEAD and the refs are read from the git directory where git keeps them as
// plain files; git is asked only for other layouts.
//
// Operations in progress. A pull's rebase that stops is marked as the
// pull's (a file of ours inside git's rebase state directory, which git
// removes with the directory whenever the rebase ends), and only a marked
// rebase is aborted by the next pull, after the working copy's changes
// (untracked and conflicted files included) have been put in a stash entry.
// A rebase or `git am` the user started, a merge, a cherry-pick, a revert
// or a bisect is left alone: the pull changes nothing and fails with a
// Nonzero that names the operation and how to finish or abort it.
//
// The pull lock: one pull of a working copy at a time, from the recovery to
// the recording, by an operating-system lock on a file in the working
// copy's own git directory (linked worktrees lock apart; two paths to one
// working copy lock the same file). A pull that finds it held waits a few
// seconds, then fails with Nonzero "another pull of <dir> is running",
// having changed and recorded nothing.
//
// What comes back: success, or the GitError of the step that stopped the
// pull; the options overload also reports what the pull did. Refusals come
// before anything is changed or recorded. Nothing is thrown, except
// FatalError from the settings store when no home directory can be had.
//
// Threads: pulls of different working copies may run at once, but they
// share the one sync record, whose updates are not locked (the last save
// wins).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <qel_sync/git/run_git.hpp>
#include <qel_sync/result.hpp>

namespace qel {

using PullResult = Result<void, GitError>;

// Brings `branch` of the working copy at `worktree` up to date with the same
// branch on `origin`, as described above, with the default options.
// A name that is not a valid branch name is refused before any git command
// runs, with the error git itself would report; so is an empty worktree path
// or one holding a NUL byte. After the recovery, a working copy whose HEAD is
// not `refs/heads/<branch>` (another branch, a detached HEAD) is refused with
// a Nonzero naming both, before anything is stashed, fetched or recorded.
PullResult pull_branch(std::string_view branch, const std::filesystem::path& worktree);

// What a caller may set for one pull.
struct PullBranchOptions {
    // The time limit of each git command the pull runs (the recovery's
    // abort keeps its own limit of 5 s: git aborts a rebase from local state
    // only, so a longer wait would only delay the pull).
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
    std::string head_before;  // full commit id of the branch before the stash; empty if unknown
    std::string head_after;   // full commit id of HEAD afterwards; empty if unknown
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
