#pragma once

// sync_branch: keeps one branch of a working copy in step with the same
// branch on "origin" in both directions: local changes are committed, the
// remote's commits are pulled under them, and the result is pushed.
//
// One sync, in order, all of it under the pull lock of the working copy
// (pull.hpp), so that a pull and a sync of one working copy never overlap:
//   1. Whatever a pull refuses, a sync refuses, before anything changes: an
//      invalid branch name, a bare repository, another branch or a detached
//      HEAD checked out, an operation the user has under way.
//   2. Commit: when the working copy holds changes (tracked or untracked;
//      ignored files are left alone), all of them become one commit on the
//      branch, with `message` or, when none is given, "qel-sync: changes
//      from <host> at <time>". The commit is made only with the identity
//      configured in git (user.name and user.email): git's guess from the
//      host and account is never used; without one the sync stops, having
//      committed nothing, with a message saying how to set one. With a size
//      limit set, a file over it stops the sync before anything is
//      committed, and the message names it (nothing is left out silently).
//   3. Pull, as pull_branch does, except that nothing is stashed (what the
//      working copy held is in the commit) and the fetch only moves
//      "origin/<branch>" forward: a remote whose history was rewritten stops
//      the sync instead of being rebased onto, so that nothing the remote
//      dropped is brought back and nothing is ever forced. The rebase keeps
//      the local side of a conflicting line ("-X theirs" replays the local
//      commits over the remote's). A rebase that stops on a conflict that
//      rule cannot settle (a file deleted on one side and changed on the
//      other) is aborted at once: the branch keeps its local commits,
//      nothing is left half-finished, and the sync fails until the conflict
//      is settled by hand.
//   4. Push "refs/heads/<branch>" to origin, never forced, and only when the
//      branch is ahead of "origin/<branch>". A rejected push (the remote
//      moved in between, or a hook on the remote refused) is a failure; the
//      local commits stay, and the next sync pulls first and pushes again.
//
// A sync is the run of pull.hpp's steps that a sync takes (Checks, Lock,
// Recovery, Commit, Fetch, Rebase, Settle, Push, Record), with one step enum
// and one report for both. Each git command runs with the options' step
// limit. Every failure (the commit's, the fetch's, the rebase's, the
// push's) is recorded once, under the pull lock, in the sync record
// (settings_store.hpp) with the same reasons and retry schedule as a
// pull's; a success clears it. Refusals and a busy lock are neither changes
// nor recorded. Nothing is thrown, except FatalError from the settings
// store when no home directory is given and none can be had.
//
// Threads: syncs of different working copies may run at once; a sync and a
// pull of one working copy exclude each other through the pull lock. They
// share the one sync record, whose updates are not locked (the last save
// wins). The step observer is called on the calling thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <qel_sync/sync/pull.hpp>

namespace qel {

struct SyncBranchOptions {
    PullBranchOptions pull;  // the time limit of each git command, the home, the observer
    // The commit message; the default names the host and the time.
    std::optional<std::string> message;
    // Files larger than this many bytes are not committed (the sync stops
    // and names them). Absent: no limit.
    std::optional<std::uint64_t> max_file_size;
};

// What one sync did: what a pull reports (its failed_step names any step
// of the run, the sync's own included), and the sync's counts.
struct SyncReport : PullReport {
    // The commit made of the local changes, and how many paths it holds.
    std::optional<std::string> local_commit;
    std::size_t committed_files = 0;
    std::size_t pulled_commits = 0;  // the remote's commits that the branch did not have
    std::size_t pushed_commits = 0;  // the commits the push gave the remote
};

// One sync of `branch` of the working copy at `worktree`, as described
// above.
SyncReport sync_branch(std::string_view branch, const std::filesystem::path& worktree,
                       const SyncBranchOptions& options = {});

}  // namespace qel
