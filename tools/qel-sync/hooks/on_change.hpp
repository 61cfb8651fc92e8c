#pragma once

// The on-change command of `pull` and `watch`: run after a pull that moved
// HEAD, with what changed in its environment.
//
//   QEL_SYNC_WORKTREE    the working copy, an absolute path (also the
//                        hook's working directory)
//   QEL_SYNC_BRANCH      the branch pulled
//   QEL_SYNC_OLD_COMMIT  the full commit id HEAD had before the pull
//   QEL_SYNC_NEW_COMMIT  the full commit id HEAD has after it

#include <optional>
#include <string>

#include "command_line/options.hpp"
#include "hooks/hook_runner.hpp"
#include "rounds/pull_once.hpp"
#include "rounds/pull_target.hpp"

namespace qel::cli {

// True when the pull succeeded and HEAD moved from one known commit to
// another.
bool pull_moved_head(const PullOutcome& outcome);

// The run the hook gets for this pull (the caller decides whether to run it).
HookRun on_change_run(const AfterPullOptions& options, const PullTarget& target,
                      const PullOutcome& outcome);

// Runs the on-change command when one is set and the pull moved HEAD;
// nothing when no command ran.
std::optional<HookOutcome> run_on_change(const AfterPullOptions& options, const PullTarget& target,
                                         const PullOutcome& outcome);

// The report of a failed hook: "<dir>: on-change command failed: <why>";
// empty when the hook succeeded.
std::string on_change_failure_line(const AfterPullOptions& options, const PullTarget& target,
                                   const HookOutcome& outcome);

}  // namespace qel::cli
