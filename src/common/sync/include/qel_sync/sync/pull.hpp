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
//   Fetch     pull, sync: fetch the branch, by its full ref name, into
//             "origin/<branch>";
//   Stash     pull: stash local changes (the two-argument form: beside the
//             fetch; the options form: after it, only when a rebase runs);
//   Rebase    pull: rebase onto "origin/<branch>" with "-X theirs",
//             which during a rebase favours the commits being replayed: the
//             local ones;
//   Restore   pull, when asked (PullBranchOptions::restore_local_changes):
//             put the stashed changes back, still under the pull lock;
//   Merge     sync: merge origin's commits in without touching the working
//             copy, settle conflicts into conflict copies, then move the
//             working copy to the result (sync_branch.hpp);
//   Push      sync: push the branch (a push lost to another machine's runs
//             the fetch, the merge and the push again).
//   Record    pull, sync: the outcome goes into the sync record
//             (settings_store.hpp): failures are counted, given a reason
//             text and a time for the next attempt; a success clears them.
//             The report says what was saved, or that the save failed.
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
//   stashes only when a rebase will run (the fetch moved "origin/<branch>",
//   or the fetched commit is not in HEAD's history), as git's own autostash
//   does, so that an up-to-date pull leaves the working copy untouched; its
//   stash takes the untracked files by name, as a look right before found
//   them, so that a file created while the stash runs is not cleaned away
//   with them (`git stash --include-untracked` cleans every untracked file);
//   and it records every failure (the fetch's included) once, under the
//   pull lock, except refusals and a busy lock; a success after a success
//   leaves the record's file as it is.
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
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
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
    Rebase,   // the pull's rebase onto "origin/<branch>"
    Restore,  // never stops a run: what became of the stash is in PullReport::restore
    Merge,    // the sync: origin's commits merged in (conflicts settled into copies) and
              // the working copy moved to the result
    Push,
    Record,  // never stops a run: a record that cannot be saved is lost, and
             // PullReport::recorded says so
};

// "checks", "lock", "recovery", "commit", "stash", "fetch", "rebase",
// "restore", "merge", "push", "record".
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
    //
    // Should that fast-forward be stopped at the step limit (a slow smudge
    // filter), the pull ends there, failed with Timeout at PullStep::Rebase
    // and `fast_forward_stopped` set: nothing is stashed and no rebase
    // runs (it would only meet the same filter), HEAD stays where it was,
    // and what the stopped merge had written is taken back (files it added
    // removed, files it changed or deleted checked out again) where it is
    // still exactly what origin's commit holds, so that the next pull does
    // not take it for the user's.
    bool keep_local_changes_in_place = false;
    // After a successful pull that stashed, put the entry back
    // (LocalChangesRestore) before the lock is released; the outcome is in
    // PullReport::restore.
    bool restore_local_changes = false;
    // Fill in what a caller shows of a successful pull (PullReport's
    // `*_short` ids and `new_commits`), so that it need not ask git: the
    // old HEAD is abbreviated beside the fetch, the new one beside the
    // count, each as git abbreviates in this repository.
    bool describe_commits = false;
    // Sees each fetch and push while it runs (see run_git.hpp), for a
    // caller that shows git's progress as it comes; called on the thread
    // that runs the pull.
    TransferProgress transfer_progress = {};
};

// What became of the stash entry a pull was asked to put back. Only
// PutBack drops the entry; in every other case it stays in the stash, whole,
// and the working copy holds what the outcome says.
struct LocalChangesRestore {
    enum class Outcome {
        PutBack,           // applied cleanly, the entry dropped
        Conflict,          // conflicts: what the apply wrote was taken back, the copy is clean
        UntrackedClash,    // untracked files of the entry are where the pulled commits
                           // put files (`clashing_files`): nothing applied, the copy is clean
        ChangedMeanwhile,  // the copy was not clean after the pull (a file saved while it
                           // ran): nothing applied, that save untouched
        Incomplete,        // git stopped part way without a conflict (a file saved in
                           // between): what it put back is in the files, the rest is not
    };
    Outcome outcome = Outcome::PutBack;
    // UntrackedClash: the entry's untracked files in whose place (or in
    // place of one of whose folders) the pulled commits put a file,
    // '/'-separated from the top of the working copy. The user's version of
    // each is in the entry's untracked part (`<entry>^3`).
    std::vector<std::string> clashing_files;
    // "stash@{n}", the entry's place in the stash list, while it stays.
    std::string stash_entry;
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
    // The in-place fast-forward (keep_local_changes_in_place) was stopped
    // at the step limit; nothing was stashed.
    bool fast_forward_stopped = false;
    // Set when restore_local_changes was asked for and the stash step made
    // an entry in a pull that succeeded.
    std::optional<LocalChangesRestore> restore;
    // With describe_commits, after a success: head_before, head_after and
    // set_aside_commit as git abbreviates them (empty where the full id is
    // unknown), and the commits HEAD gained that it did not have, not
    // counting local commits the rebase only moved (nothing when git could
    // not count them).
    std::string head_before_short;
    std::string head_after_short;
    std::string set_aside_short;
    std::optional<std::size_t> new_commits;
    // What the Record step left in the sync record, so that a caller need
    // not read the settings file again. `recorded`: the record in the home
    // holds this run's outcome, saved by this run, or already there (a
    // success after a success, which the options form does not write
    // again). False when the run records nothing (a refusal, a busy lock,
    // the two-argument form's failure before its rebase) or the save failed;
    // the file then holds what it held before, and `record_error` is the
    // save's error (a settings file that cannot be read or written, a home
    // that cannot be made).
    bool recorded = false;
    std::optional<std::error_code> record_error;
    // When recorded: the record's next_retry_after_ts as the run left it,
    // the earliest time for the next attempt. Nothing after a success; a
    // remote-404 schedules no retry and leaves the time an earlier failure
    // set, if any, in place. Nothing when not recorded.
    std::optional<std::string> next_attempt;
    // This run's own failure is git saying that the remote repository does
    // not exist (the reason "remote-404"), recorded or not. The record's
    // state tells nothing of this: it stays "failing" after later
    // successes.
    bool remote_gone = false;
};

// pull_branch with options, reporting what it did: it stashes only when a
// rebase will run and records every failure but a refusal, as described
// above.
PullReport pull_branch(std::string_view branch, const std::filesystem::path& worktree,
                       const PullBranchOptions& options);

}  // namespace qel
