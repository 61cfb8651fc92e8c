#pragma once

// One listed working copy in a word, for `status --all`: whether it is in
// step with its remote, has changes waiting for the next round, open
// conflicts, a run of failed attempts, a paused watch, or is gone; with
// its last successful sync and next check.
//
// "In step" is what this machine can tell without the network: no file
// differs from the remote-tracking branch as last fetched, none is
// untracked, and the last attempt succeeded. Changes waiting are the
// paths `git status` lists (untracked files one by one) together with
// those in which HEAD and its upstream differ: what the next sync carries
// one way or the other.
//
// Failures: none; a working copy whose git cannot list it is Unknown, with
// git's words.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "status/working_copy_list.hpp"

namespace qel::cli {

// In order of what a person should see first when several hold.
enum class Condition {
    Missing,         // no working copy at the listed place any more
    Unknown,         // git could not list its changes
    Failing,         // the last attempt failed or was refused
    Conflicts,       // open conflicts
    Paused,          // its home is paused
    ChangesWaiting,  // changes for the next round
    NotSyncedYet,    // listed, but no attempt noted yet
    InStep,
};

struct WorkingCopySummary {
    std::filesystem::path worktree;
    std::filesystem::path home;
    Condition condition = Condition::InStep;
    std::optional<std::size_t> changes_waiting;  // nothing when git could not tell
    std::size_t open_conflicts = 0;
    std::optional<std::string> failing_since;  // RFC 3339 UTC
    bool paused = false;
    std::optional<std::uint32_t> watch_pid;
    std::optional<std::string> last_success;  // RFC 3339 UTC
    std::optional<std::string> next_check;    // only while a watch runs, unpaused
    std::string problem;                      // Unknown: git's words
};

// "in-step", "changes-waiting", ... as the JSON form names them.
std::string_view condition_name(Condition condition);

// Conflicts, failures, a working copy gone or one git cannot read wait for
// a person; changes a watch carries at its next round, a pause somebody
// chose and a first round still to come do not.
bool needs_person(Condition condition);

WorkingCopySummary summarize_working_copy(const ListedWorkingCopy& listed);

}  // namespace qel::cli
