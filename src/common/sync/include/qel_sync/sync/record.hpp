#pragma once

// The reason texts of the sync record (SyncSettings' last_failure_reason),
// for a caller that shows or keeps a failure in the record's own words.
//
// Who records what: the two-argument pull_branch records the outcome of
// its rebase only, as it always has (a pull that stopped before the rebase
// comes back unrecorded). pull_branch with options and sync_branch record
// every failure themselves (the fetch's included), in the home the options
// name (pull.hpp, sync_branch.hpp say what they leave out: refusals, a busy
// lock, a lost push race). All of them use these texts and the same retry
// schedule.
//
// Nothing here touches the disk; any thread may call it.

#include <string>

#include <qel_sync/git/git_error.hpp>

namespace qel {

// The reason text the record keeps for `error`: "remote-404",
// "spawn-failed", "timeout", "nonzero: <trimmed stderr>" or
// "io: <error description>".
std::string failure_reason(const GitError& error);

}  // namespace qel
