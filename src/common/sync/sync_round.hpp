#pragma once

// The sync's own steps, run inside the pull lock after the refusals, the
// recovery and the branch check: commit the local changes, fetch origin's
// branch (only forward), merge origin's commits in (integrate_step.hpp),
// move the working copy to the result, push (never forced).
//
// Races are part of the round, not failures: a file saved after the commit
// that the merge would overwrite makes the round commit again and merge
// again, and a push that loses to another machine's makes it fetch, merge
// and push again, each a bounded number of times. A save that still races
// after the last try is left for the next round, which succeeds meanwhile;
// only a remote that keeps refusing the push is a failure.

#include <filesystem>
#include <string>
#include <string_view>

#include <qel_sync/git/run_git.hpp>
#include <qel_sync/result.hpp>
#include <qel_sync/sync/sync_branch.hpp>

#include "commit_step.hpp"
#include "git_dir.hpp"
#include "integrate_step.hpp"

namespace qel {

struct RoundSettings {
    std::string_view branch;
    CommitSettings commit;
    CopyNaming naming;
    std::string merge_message;
    Duration limit;
};

enum class RoundStep { Commit, Fetch, Integrate, Push };

struct RoundFailure {
    RoundStep step;
    GitError error;
};

// Fills `report`'s counts, local commit, conflicts and left-out paths.
Result<void, RoundFailure> run_sync_round(const std::filesystem::path& worktree,
                                          const GitDirs& dirs, const RoundSettings& settings,
                                          SyncReport& report);

}  // namespace qel
