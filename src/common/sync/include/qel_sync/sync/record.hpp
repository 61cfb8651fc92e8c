#pragma once

// Recording a failed pull that pull_branch did not record itself.
//
// pull_branch records the outcome of its rebase only; a pull that stopped
// before (the fetch refused, the remote gone, a stash or a check that
// failed) comes back unrecorded. A caller that wants every failure counted
// and backed off, as a long-running sync does, passes the error here: it is
// recorded with the same reason texts and the same retry schedule, and a
// standard error that says the remote repository does not exist marks the
// sync "failing".
//
// Never fails: a settings file that cannot be written only loses this
// record. Throws FatalError (settings_error.hpp) when no home directory can
// be had, like every call of the settings store.
//
// Threads: any thread may call it, but the load-change-save is not locked
// against other writers of the record (settings_store.hpp): the last save
// wins.

#include <string>

#include <qel_sync/git/git_error.hpp>

namespace qel {

// Loads the record, counts the failure, stamps it, schedules the next
// attempt (or marks the state "failing" for a missing remote) and saves it.
void record_pull_failure(const GitError& error);

// The reason text the record keeps for `error`: "remote-404",
// "spawn-failed", "timeout", "nonzero: <trimmed stderr>" or
// "io: <error description>".
std::string failure_reason(const GitError& error);

}  // namespace qel
