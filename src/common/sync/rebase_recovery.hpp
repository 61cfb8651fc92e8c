#pragma once

// Recovery of a rebase that an earlier pull left half-finished.
//
// A pull's rebase that stops (a conflict, a time-out) is marked as the
// pull's: a file of ours is written inside git's own state directory
// ("rebase-merge" or "rebase-apply"). git removes that directory, and the
// mark with it, whenever the rebase ends (finished, aborted, or skipped to
// its end), so a rebase the user starts later can never carry a mark left
// from ours, and no mark can go stale. The next pull aborts only a marked
// rebase; any other rebase, and any other operation in progress, is the
// user's and is left alone.
//
// Before the abort, which resets the working copy hard, the working copy's
// changes (tracked, untracked, and conflicted paths) are put aside in a
// stash entry, so that an edit made while the rebase ran is not lost.

#include <filesystem>
#include <optional>
#include <string>

#include <qel_sync/git/run_git.hpp>

#include "git_dir.hpp"
#include "git_runner.hpp"
#include "operation_in_progress.hpp"

namespace qel {

struct RecoveryOutcome {
    // A marked rebase was found and its abort was run (and counted).
    bool aborted = false;
    // The stash entry holding what the working copy held before the abort.
    std::optional<std::string> set_aside_commit;
    // An operation the pull must leave alone: the pull stops here.
    Operation blocking = Operation::None;
    // The changes could not be put aside (nothing was aborted), or the
    // abort left the rebase in place: the pull stops with this error.
    std::optional<GitError> failure;
};

// Clears a rebase the pull left in the working copy `git` runs in, whose
// git directories are `dirs`. Git commands run with the runner's step
// limit, the abort with its own 5 s. An abort is counted in the record in
// `home` (home_dir() when none is given). This is what every pull and sync
// runs as its recovery step.
RecoveryOutcome recover_interrupted_pull(const GitRunner& git, const GitDirs& dirs,
                                         const std::optional<std::filesystem::path>& home = {});

// recover_interrupted_pull for a working copy found on disk, with the
// default limit. True when an abort was run. No pull calls it (a pull has
// found the git directories already, and calls recover_interrupted_pull);
// it serves a caller that has only the path.
bool recover_interrupted_rebase(const std::filesystem::path& worktree);

// Marks the rebase in progress in `git_dir` (if any) as the pull's own.
void mark_rebase_as_pulls(const std::filesystem::path& git_dir);

// True when a rebase is in progress in `git_dir` and carries the pull's mark.
bool rebase_is_pulls(const std::filesystem::path& git_dir);

// True when the working copy's ".git" is a "gitdir:" file naming a git
// directory that holds "rebase-merge" or "rebase-apply". No pull calls it:
// a pull asks operation_in_progress() of the git directory it found, which
// covers a ".git" directory and a "gitdir:" file alike.
bool gitdir_has_rebase_in_progress(const std::filesystem::path& worktree);

// The branch a rebase in progress in `git_dir` is rebasing (its
// "head-name", a full ref name), read from git's state directory; nothing
// when no rebase is in progress or the file does not name a branch (a
// rebase of a detached HEAD says "detached HEAD").
std::optional<std::string> rebase_head_name(const std::filesystem::path& git_dir);

// Adds one (saturating) to recovered_aborts in the stored settings, in
// `home` (home_dir() when none is given).
void count_recovery_abort(const std::optional<std::filesystem::path>& home = {});

}  // namespace qel
