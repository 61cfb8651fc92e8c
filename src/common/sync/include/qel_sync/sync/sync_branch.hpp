#pragma once

// sync_branch: keeps one branch of a working copy in step with the same
// branch on "origin" in both directions: local changes are committed,
// origin's commits are merged in, and the result is pushed. Nothing either
// side wrote leaves the files, and an ordinary race is never a failure.
//
// One sync, in order, all of it under the pull lock of the working copy
// (pull.hpp), so that a pull and a sync of one working copy never overlap:
//   1. Whatever a pull refuses, a sync refuses, before anything changes: an
//      invalid branch name, a bare repository, another branch or a detached
//      HEAD checked out, an operation the user has under way.
//   2. Commit: the working copy's changes (tracked or untracked; ignored
//      files are left alone) become one commit on the branch, with `message`
//      or, when none is given, "qel-sync: changes from <host> at <time>",
//      made only with the identity configured in git (without one the sync
//      stops, having committed nothing, with a message saying how to set
//      one). Left for a later sync and named in `left_out`, while the rest
//      is committed: a folder holding a repository of its own, a file over
//      the size limit, a file git cannot read, a file modified within the
//      settle time (until it has waited `settle_bound`). Never committed and
//      never named: untracked editor and system files (editor_files.hpp:
//      swap, lock, auto-save and backup files, .DS_Store, Thumbs.db), unless
//      git config `qel-sync.syncEditorFiles` is true; `git config` is asked
//      only when such a file is among the changes.
//   3. Fetch "refs/heads/<branch>" into "origin/<branch>", only forward: a
//      rewritten remote branch stops the sync with plain words and the
//      commands that keep the local commits on a branch and take origin's
//      history. A branch origin lacks is no failure: the push creates it.
//   4. Merge origin's commit into the branch in git's object store, without
//      touching the working copy: a merge commit with the local commit and
//      origin's as parents. Where both sides only added lines at the same
//      place in a text file (two appends at the end of one note), the file
//      gets both sides' lines, origin's first, and that is no conflict;
//      `merge=union` paths (in either side's `.gitattributes`) get both
//      sides' lines, and `merge=binary` on either side keeps the copy below.
//      Where both sides changed a path in ways that cannot be combined, the
//      path keeps origin's side and a conflict copy beside it
//      (conflict_copy.hpp in the sources: "<stem>.conflict-<host>-<UTC
//      time><.ext>") this machine's; a path changed on one side and deleted
//      on the other keeps the change. No conflict marker is ever committed.
//      Each conflict is in `conflicts`.
//   5. Move the working copy to the result (`git reset --keep`), which
//      changes nothing when a file the result changes was saved after the
//      commit: the sync then commits that save and merges again.
//   6. Push "refs/heads/<branch>", never forced, when the branch is ahead. A
//      push refused because origin's branch moved underneath it (git's "not
//      a fast-forward" before sending, or the remote's "could not update the
//      branch: it is at another commit than expected" while receiving, in
//      git's words or a hosted forge's) is followed by 3-5 again, after a
//      random pause of tens to hundreds of milliseconds that grows with each
//      try (at most 750 ms in all), so that machines that collided once do
//      not collide again in step. After 5 tries, or a refusal of another kind
//      (a hook that declines, permissions), it is a failure.
//
// A sync is the run of pull.hpp's steps that a sync takes (Checks, Lock,
// Recovery, Commit, Fetch, Merge, Push, Record), with one step enum and one
// report for both. Each git command runs with the options' step limit.
// Every failure (the commit's, the fetch's, the merge's, the push's) is
// recorded once, under the pull lock, in the sync record
// (settings_store.hpp) with the same reasons and retry schedule as a
// pull's, and `failure_kind` says whether it was the network; a success
// clears it. The report says whether the save succeeded, the next attempt
// it scheduled and whether the remote said it does not exist, as for a
// pull (PullReport). Races are not failures and are not recorded. Refusals and a
// busy lock are neither changes nor recorded. Nothing is thrown, except
// FatalError from the settings store when no home directory is given and
// none can be had.
//
// Threads: syncs of different working copies may run at once; a sync and a
// pull of one working copy exclude each other through the pull lock. They
// share the one sync record, whose updates are not locked (the last save
// wins). The step observer and `pause_before_push_retry` are called on the
// calling thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qel_sync/sync/failure_kind.hpp>
#include <qel_sync/sync/pull.hpp>

namespace qel {

// A path both sides changed in ways that could not be combined, and what
// became of each side. Unless `kind` says otherwise, `path` keeps origin's
// side and `copy` holds this machine's; an empty `copy` means no copy was
// needed, since one side's version is all there is.
struct SyncConflict {
    enum class Kind {
        EditedOnBothSides,        // the same lines changed on both sides
        AddedOnBothSides,         // a file of the same name created on both sides
        LinkAndFile,              // a symbolic link on one side, a file on the other
        FileAndFolder,            // a file on one side, a folder on the other: the
                                  // folder is at `path`, the file in `copy`, whichever
                                  // side it came from
        RenamedToTwoNames,        // renamed on both sides: origin's name is `path`, this
                                  // machine's `copy`, each holding its side
        DeletedHereChangedThere,  // `path` holds origin's change; no copy
        ChangedHereDeletedThere,  // `path` holds this machine's change; no copy
        MovedWithRenamedFolder,   // added inside a folder the other side renamed: moved
                                  // along to `path`; no copy
    };
    std::string path;  // '/'-separated, relative to the top of the working copy
    std::string copy;
    Kind kind = Kind::EditedOnBothSides;
    bool operator==(const SyncConflict&) const = default;
};

// The kind in lower case with hyphens ("edited-on-both-sides", "link-and-file",
// ...), as `--json` and the conflict note write it; and back (nothing for a
// word that names no kind).
std::string_view conflict_kind_name(SyncConflict::Kind kind);
std::optional<SyncConflict::Kind> conflict_kind_from_name(std::string_view name);

// A local change this sync did not commit, and why; the next sync offers it
// again.
struct SyncLeftOut {
    enum class Why {
        OwnRepository,  // a folder holding a repository of its own (".git" inside)
        TooLarge,       // over the size limit
        BeingWritten,   // modified within the settle time
        CannotAdd,      // git could not read or index it
    };
    std::string path;  // '/'-separated, relative to the top of the working copy
    Why why = Why::CannotAdd;
    bool operator==(const SyncLeftOut&) const = default;
};

struct SyncBranchOptions {
    PullBranchOptions pull;  // the time limit of each git command, the home, the observer
    // The commit message; the default names the host and the time.
    std::optional<std::string> message;
    // Files larger than this many bytes are left out of the commit and
    // named in `left_out`; the rest is committed. Absent: no limit.
    std::optional<std::uint64_t> max_file_size;
    // A file modified less than this long ago waits for a later sync, so
    // that a file caught half-written is not committed; a file deferred for
    // longer than `settle_bound` is committed anyway, so that one written all
    // the time still syncs. Zero: everything is committed at once.
    std::chrono::milliseconds settle{0};
    std::chrono::milliseconds settle_bound{30000};
    // Called with each pause between two tries of a push that lost a race
    // (step 6), in place of sleeping on the calling thread; it must return.
    // Empty: the thread sleeps. For a caller that records the pauses or must
    // not block.
    std::function<void(std::chrono::milliseconds)> pause_before_push_retry;
};

// What one sync did: what a pull reports (its failed_step names any step
// of the run, the sync's own included: Commit, Fetch, Merge, Push), and the
// sync's own findings.
struct SyncReport : PullReport {
    // The commit made of the local changes, and how many paths it holds.
    std::optional<std::string> local_commit;
    std::size_t committed_files = 0;
    std::size_t pulled_commits = 0;  // the remote's commits that the branch did not have
    std::size_t pushed_commits = 0;  // the commits the push gave the remote
    // Conflicts settled by this sync, in the merge that brought origin's
    // commits in; a conflict is no failure.
    std::vector<SyncConflict> conflicts;
    // Local changes left for a later sync.
    std::vector<SyncLeftOut> left_out;
    // Set exactly when `result` holds an error: whether a person must act,
    // or the network may simply come back.
    std::optional<SyncFailureKind> failure_kind;
};

// One sync of `branch` of the working copy at `worktree`, as described
// above.
SyncReport sync_branch(std::string_view branch, const std::filesystem::path& worktree,
                       const SyncBranchOptions& options = {});

// The conflicts the last successful sync of the working copy at `worktree`
// settled, kept (in its git directory) until the next successful sync
// replaces them; empty when it had none, or when no git directory is found
// on disk. Never fails, never runs git. What is still open, later syncs
// and other machines' copies included, is open_conflicts
// (working_copy_state.hpp).
std::vector<SyncConflict> last_sync_conflicts(const std::filesystem::path& worktree);

}  // namespace qel
