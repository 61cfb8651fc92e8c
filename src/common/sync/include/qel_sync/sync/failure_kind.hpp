#pragma once

// What kind of failure stopped a pull or a sync, for a caller that decides
// how soon to try again: a network that may come back at any moment is
// worth a cheap check every period; a failure that needs a person
// (credentials, a remote that is gone, a rewritten history, a hook that
// refuses) keeps the recorded retry schedule.
//
// The kind is read from the error alone: a time-out, or git's standard
// error naming a connection, name-resolution or time-out problem, is
// Network; everything else is NeedsPerson, so that an unknown failure is
// never retried faster than the schedule. Pure function, any thread.

#include <qel_sync/git/git_error.hpp>

namespace qel {

enum class SyncFailureKind {
    Network,      // no connection, no name resolution, a time-out
    NeedsPerson,  // authentication, remote gone, history rewritten, a refusing hook, the rest
};

SyncFailureKind failure_kind_of(const GitError& error);

}  // namespace qel
