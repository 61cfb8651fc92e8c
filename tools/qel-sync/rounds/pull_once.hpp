#pragma once

// One pull as the `pull` and `watch` commands make it: pull_branch run on the
// target (which records its outcome itself), the local changes put back
// when asked, and the outcome put in plain words.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <qel_sync/git/run_git.hpp>
#include <qel_sync/sync/sync_branch.hpp>

#include "rounds/pull_target.hpp"

namespace qel::cli {

// A step the library ran, and how long it took.
struct StepTime {
    PullStep step;
    std::chrono::milliseconds took;
};

struct PullOutcome {
    bool succeeded = false;
    // Success: "<dir>: <branch>: <n> new commits, <old> → <new>" or
    // "<dir>: <branch>: unchanged at <hash>", with a note on the stash when
    // local changes were put there (or put back). Failure: "<dir>: <branch>
    // not pulled: " and the error in plain words (git's message may take
    // several lines), with notes on what to set up for credentials, a
    // failure the library could not record, a rebase left stopped and the
    // stash. Names are shown through shown_name.
    std::string message;
    // What the pull did, for hooks and JSON lines. Commit ids are full;
    // empty when unknown.
    std::string old_commit;
    std::string new_commit;
    // The entry this pull's stash step made, while it stays in the stash
    // (--restore-local-changes drops it once it is put back).
    std::optional<std::string> stash_commit;
    // The recorded reason text of a failure ("remote-404": the repository
    // does not exist).
    std::string reason;
    // The RFC 3339 time before which no retry should run, as the library
    // recorded it (PullReport::next_attempt); nothing when the failure was
    // not recorded.
    std::optional<std::string> next_retry;
    // This failure was the remote saying the repository does not exist.
    bool remote_gone = false;
    // Set by a sync only: its conflicts and the changes it left for later
    // (JSON gives them as "conflicts" and "left_out"), and after a failure
    // (pull or sync) whether it was the network (a watch may check again
    // soon) or needs a person (the recorded schedule holds).
    bool from_sync = false;
    std::vector<SyncConflict> conflicts;
    std::vector<SyncLeftOut> left_out;
    std::optional<SyncFailureKind> failure_kind;
    // The run was refused before it changed anything (another branch or a
    // detached HEAD checked out, an operation of the user under way, the
    // lock held): no failure of the remote, and nothing recorded.
    bool refused = false;
    std::vector<StepTime> steps{};  // in the order they ran
};

// An observer for PullBranchOptions::on_step that appends to `steps`, which
// must outlive the run.
std::function<void(PullStep, std::chrono::nanoseconds)> step_collector(
    std::vector<StepTime>& steps);

// `git_environment`: what every git of the pull gets (git_environment.hpp);
// nothing: asked for this pull. A watch passes the one it keeps, so that an
// idle round starts no git of its own to ask for it.
PullOutcome pull_once(const PullTarget& target,
                      const std::optional<std::vector<EnvironmentChange>>& git_environment = {});

}  // namespace qel::cli
