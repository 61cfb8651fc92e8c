#pragma once

// One pull as the `pull` and `watch` commands make it: pull_branch run on the
// target, and the outcome put in plain words.

#include <optional>
#include <string>

#include "pull_target.hpp"

namespace qel::cli {

struct PullOutcome {
    bool succeeded = false;
    // Success: "<dir>: <branch> up to date at <hash>", with a note on the
    // stash when local changes were put there. Failure: "<dir>: <branch> not
    // pulled: " and the error in plain words (git's message may take several
    // lines).
    std::string message;
    // What the pull did, for hooks and JSON lines. Commit ids are full;
    // empty when unknown.
    std::string old_commit;
    std::string new_commit;
    std::optional<std::string> stash_commit;  // the entry this pull's stash step made
    std::string reason;                       // the recorded reason text of a failure
    std::optional<std::string> next_retry;    // RFC 3339 time before which no retry should run
};

PullOutcome pull_once(const PullTarget& target);

}  // namespace qel::cli
