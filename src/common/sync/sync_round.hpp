#pragma once

// The sync's own steps, run inside the pull lock after the refusals, the
// recovery and the branch check: commit the local changes, fetch origin's
// branch (only forward), merge origin's commits in (integrate_step.hpp),
// move the working copy to the result, push (never forced).
//
// Races are part of the round, not failures: a file saved after the commit
// that the merge would overwrite makes the round commit again and merge
// again, and a push that loses to another machine's makes it fetch, merge
// and push again, each a bounded number of times, the push after a random
// pause growing with each try (push_retry_pause.hpp). What counts as a lost
// race is git_words.hpp's (push_lost_race). A save that still races after
// the last try is left for the next round, which succeeds meanwhile; only a
// remote that keeps refusing the push is a failure.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <qel_sync/git/run_git.hpp>
#include <qel_sync/result.hpp>
#include <qel_sync/sync/sync_branch.hpp>

#include "commit_step.hpp"
#include "git_dir.hpp"
#include "git_runner.hpp"
#include "integrate_step.hpp"

namespace qel {

struct RoundSettings {
    std::string_view branch;
    CommitSettings commit;
    CopyNaming naming;
    std::string merge_message;
    // Waits between two tries of a push that lost a race (push_retry_pause.hpp
    // says how long); empty: the calling thread sleeps.
    std::function<void(std::chrono::milliseconds)> pause_before_push_retry;
};

struct RoundFailure {
    PullStep step;  // Commit, Fetch, Merge or Push
    GitError error;
};

// Called after each step of the round with how long it took (a step that
// runs again after a race is reported each time).
using RoundObserver = std::function<void(PullStep step, std::chrono::nanoseconds took)>;

// Fills `report`'s counts, local commit, conflicts and left-out paths.
Result<void, RoundFailure> run_sync_round(const GitRunner& git, const GitDirs& dirs,
                                          const RoundSettings& settings, SyncReport& report,
                                          const RoundObserver& observe);

}  // namespace qel
