#pragma once

// pull_branch: brings one branch of a working copy up to date with the same
// branch on its remote "origin", without relying on upstream tracking.
//
// A pull and a two-way sync (sync_branch.hpp) are one run of one list of
// steps, each named by PullStep; a pull runs those marked "pull":
//   Checks    pull, sync: refuse what cannot be pulled (an invalid branch
//             name, an empty path or one holding a NUL, a bare repository,
//             a working copy with another branch or a detached HEAD checked
//             out, an operation the user has under way);
//   Lock      pull, sync: take the pull lock of the working copy;
//   Recovery  pull, sync: clear a rebase an earlier pull left half-finished
//             (counted in the sync record);
//   Commit    sync: commit the working copy's changes;
//   Stash     pull: stash local changes;
//   Fetch     pull, sync: fetch the branch, by its full ref name, into
//             "origin/<branch>";
//   Rebase    pull: rebase onto "origin/<branch>" with "-X theirs",
//             which during a rebase favours the commits being replayed: the
//             local ones;
//   Merge     sync: merge origin's commits in without touching the working
//             copy, settle conflicts into conflict copies, then move the
//             working copy to the result (sync_branch.hpp);
//   Push      sync: push the branch (a push lost to another machine's runs
//             the fetch, the merge and the push again).
//   Record    pull, sync: the outcome goes into the sync record
//             (settings_store.hpp): failures are counted, given a reason
//             text and a time for the next attempt; a success clears them.
//             The working copy's own state (working_copy_state.hpp) notes
//             the attempt and, on success, the success.
// Where the branch already holds the fetched commit there is nothing to
// rebase, and no rebase runs.
//
// The two forms of pull_branch differ in what they stash and record:
// - pull_branch(branch, worktree) stashes on every call, beside the fetch
//   (a successful call leaves the local changes in the newest stash entry),
//   and records the rebase's outcome only: a failure before the rebase (the
//   fetch's included) is returned unrecorded.
// - pull_branch(branch, worktree, options), which the tool and the sync use,
//   stashes only when a rebase will run (the fetched commit is not already
//   in HEAD), as git's own autostash does, so that an up-to-date pull leaves
//   the working copy untouched; and it records every failure (the fetch's
//   included) once, under the pull lock, except refusals and a busy lock.
// Only the options form notes the working copy's state, refusals included
// (working_copy_state.hpp); the two-argument form leaves it alone.
// Neither form records a refusal, and every refusal comes before anything is
// changed: the branch checked out is read before the recovery (during a
// rebase, from the branch the rebase is on), except where git's rebase state
// does not name it; then the check follows the recovery.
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
// A git stopped at the step limit. git is asked to stop first (SIGTERM to
// its process group on POSIX) and forced after a short grace; asked, it
// removes its lock files itself. On Windows git is forced at once (a console
// program has no request to stop it can act on) and cannot remove
// "index.lock", which would make every later git of the clone fail. So
// there, under the pull lock, right after such a git and before the next
// one runs, the pull removes the working copy's index.lock when it was
// created while that git ran and no process has it open: a lock older than
// that git, or one held open by a git a person runs at the same time, stays.
// A lock another process created during that git's run and closed again
// without removing it is the one case the rule cannot tell apart; git itself
// keeps its lock file open while it holds the lock, apart from `commit`
// while its hooks run. A git that ignores SIGTERM for the whole grace on
// POSIX is killed and may leave its lock too; that one is not removed
// (nothing there tells whether another process has the file open).
//
// What comes back: success, or the GitError of the step that stopped the
// pull; the options overload also reports what the pull did and which step
// stopped it. Nothing is thrown, except FatalError from the settings store
// when no home directory is given and none can be had.
//
// Threads: pulls of different working copies may run at once, but they
// share the one sync record, whose updates are not locked (the last save
// wins). The step observer is called on the calling thread.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qel_sync/git/run_git.hpp>
#include <qel_sync/result.hpp>

namespace qel {

using PullResult = Result<void, GitError>;

// Brings `branch` of the working copy at `worktree` up to date with the same
// branch on `origin`, as described above, stashing on every call.
// A name that is not a valid branch name is refused before any git command
// runs, with the error git itself would report; so is an empty worktree path
// or one holding a NUL byte. A working copy whose HEAD is not
// `refs/heads/<branch>` (another branch, a detached HEAD) is refused with a
// Nonzero naming both, before anything is stashed, fetched or recorded.
// The record is kept in QEL_HOME (home_dir.hpp).
PullResult pull_branch(std::string_view branch, const std::filesystem::path& worktree);

// The steps of a pull or a sync, in the order they run.
enum class PullStep {
    Checks,    // the arguments, the repository or the checked-out branch were refused
    Lock,      // another pull of the same working copy held the lock
    Recovery,  // an operation in progress could not be cleared
    Commit,    // the sync's local changes could not be committed
    Stash,     // never stops a run: its outcome shows in the fetch or the rebase
    Fetch,
    Rebase,  // the pull's rebase onto "origin/<branch>"
    Merge,   // the sync: origin's commits merged in (conflicts settled into copies) and
             // the working copy moved to the result
    Push,
    Record,  // never stops a run: a record that cannot be saved is lost
};

// "checks", "lock", "recovery", "commit", "stash", "fetch", "rebase",
// "merge", "push", "record".
std::string_view step_name(PullStep step);

// What a caller may set for one pull.
struct PullBranchOptions {
    // The time limit of each git command the pull runs (the recovery's
    // abort keeps its own limit of 5 s: git aborts a rebase from local state
    // only, so a longer wait would only delay the pull). A fetch or push
    // is stopped only after this long without output from git, or 6 h after
    // its start, so that a large transfer over a slow link completes.
    Duration step_limit = Duration::from_secs(30);
    // The home directory that holds the sync record; absent: QEL_HOME or
    // the per-user default (home_dir.hpp), as the two-argument form uses.
    std::optional<std::filesystem::path> home;
    // Called after each step that ran, with how long it took.
    using StepObserver = std::function<void(PullStep step, std::chrono::nanoseconds took)>;
    StepObserver on_step;
    // Applied to the environment of every git the run starts (after git's
    // repository variables are removed, run_git.hpp): the caller's choices,
    // such as GIT_TERMINAL_PROMPT=0, without changing its own environment.
    std::vector<EnvironmentChange> git_environment;
    // When the fetched commits only add to the branch (it has no commit of
    // its own to rebase), move it forward with `git merge --ff-only`, which
    // leaves the working copy's changes where they are, in the files,
    // provided the incoming commits touch none of the changed or untracked
    // paths (git refuses otherwise, changing nothing, and the pull stashes
    // and rebases as usual). Nothing is stashed and reset, so a file saved
    // while the pull runs cannot be lost in between; `stash_commit` stays
    // empty. The result is the one the stash, the rebase and `git stash
    // pop` would have given.
    bool keep_local_changes_in_place = false;
    // Sees each fetch and push while it runs (see run_git.hpp), for a
    // caller that shows git's progress as it comes; called on the thread
    // that runs the pull.
    TransferProgress transfer_progress = {};
};

// What one pull did, so that a caller need not ask git again.
struct PullReport {
    PullResult result;                    // what pull_branch(branch, worktree) would return
    std::optional<PullStep> failed_step;  // set exactly when `result` holds an error
    // The run was refused (an argument, a bare repository, the branch
    // checked out, an operation of the user in progress) or found the lock
    // held: it changed and recorded nothing. A git that failed while the
    // checks asked it is a failure (failed_step Checks), not a refusal.
    bool refused = false;
    std::string head_before;  // full commit id of the branch before the run; empty if unknown
    std::string head_after;   // full commit id of HEAD afterwards; empty if unknown
    // The stash entry (its commit id) that the stash step made, if it made one.
    std::optional<std::string> stash_commit;
    // The stash entry that saved the working copy's changes before an
    // earlier pull's half-finished rebase was aborted, if one was needed.
    std::optional<std::string> set_aside_commit;
    bool aborted_earlier_rebase = false;  // the recovery aborted what an earlier pull left
    bool rebase_left_stopped = false;     // the rebase stopped and is still in progress
};

// pull_branch with options, reporting what it did: it stashes only when a
// rebase will run and records every failure but a refusal, as described
// above.
PullReport pull_branch(std::string_view branch, const std::filesystem::path& worktree,
                       const PullBranchOptions& options);

}  // namespace qel
