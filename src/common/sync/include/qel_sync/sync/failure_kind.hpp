#pragma once

// What kind of failure stopped a pull or a sync, for a caller that decides
// how soon to try again: a network that may come back at any moment is
// worth a cheap check every period; a failure that needs a person
// (credentials, a hosted repository that is gone, a rewritten history, a
// hook that refuses) keeps the recorded retry schedule.
//
// The kind is read from the error alone: a time-out, or git's, curl's or
// ssh's words naming a connection, name-resolution or time-out problem, or
// the sync's words for a remote that is a local path where nothing is now
// (a drive or share that is not mounted, see path_remote.hpp), is Network;
// a reached remote that refused wins over a network text in the
// same message; everything else is NeedsPerson, so that an unknown failure
// is never retried faster than the schedule.
//
// Calling sequence: `failure_kind_of` on the error a sync returned, or
// `failure_kind_of_text` on a failure already in words (the record's
// `last_failure_reason` read back by a restarted watch, or a sentence
// shown to a person). Both compare without regard to case and give the same
// kind for an error and its words. Pure functions, any thread.

#include <string_view>

#include <qel_sync/git/git_error.hpp>

namespace qel {

enum class SyncFailureKind {
    Network,      // no connection, no name resolution, a time-out, a path remote away
    NeedsPerson,  // credentials, hosted remote gone, history rewritten, a refusing hook, the rest
};

SyncFailureKind failure_kind_of(const GitError& error);

SyncFailureKind failure_kind_of_text(std::string_view text);

}  // namespace qel
