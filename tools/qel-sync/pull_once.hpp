#pragma once

// One pull as the `pull` and `watch` commands make it: pull_branch run on the
// target, and the outcome put in plain words.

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
};

PullOutcome pull_once(const PullTarget& target);

}  // namespace qel::cli
