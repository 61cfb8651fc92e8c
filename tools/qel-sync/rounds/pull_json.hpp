#pragma once

// The --json form of a pull's report: one JSON object on one line, for log
// shippers. Members, in this order:
//
//   time          RFC 3339 UTC time the pull ended, "2026-12-15T13:40:00Z"
//   worktree      the working copy as given (-C) or the current directory
//   worktree_hex  only when `worktree` is not valid UTF-8: its bytes in
//                 lower-case hex, which names the directory exactly
//                 ("worktree" then shows U+FFFD where bytes were ill-formed)
//   branch        the branch pulled (and "branch_hex" as for worktree)
//   ok            true when the pull succeeded
//   old, new      full commit ids of HEAD before and after; null if unknown
//   stashed       the commit id of the stash entry this pull made, or null
//   reason        the recorded reason of a failure, or null
//   message       the line the tool prints without --json
//   next_retry    after a failure, the RFC 3339 time of the next attempt, or
//                 null
//   on_change     null when no on-change command ran; else {"ok": bool,
//                 "error": null or what went wrong}
//   conflicts     a sync only (watch --push): [{"path": ..., "copy": ...}]
//                 for each conflict it settled; "path" keeps origin's side,
//                 "copy" holds this machine's (null: the path was deleted on
//                 one side and keeps the other side's change)
//   left_out      a sync only: the changed paths it did not commit (a
//                 repository of their own, over the size limit, still
//                 being written, unreadable), the first kLeftOutListedInJson
//                 of them; a later sync offers them again
//   left_out_count  a sync only: how many paths it left out in all
//   steps         [{"step": <name>, "ms": <milliseconds>}] for each step the
//                 library ran, in order
//
// Strings are UTF-8 with JSON's escapes (control characters as \u00XX);
// text from git that is not valid UTF-8 has U+FFFD in place of the
// ill-formed bytes.

#include <cstddef>
#include <optional>
#include <string>

#include "hooks/hook_runner.hpp"
#include "rounds/pull_once.hpp"
#include "rounds/pull_target.hpp"

namespace qel::cli {

inline constexpr std::size_t kLeftOutListedInJson = 100;

struct PullJsonReport {
    std::string time;
    const PullTarget* target = nullptr;
    const PullOutcome* outcome = nullptr;
    std::optional<std::string> next_retry;
    std::optional<HookOutcome> on_change;
    std::chrono::milliseconds on_change_timeout{0};
};

// The object, without a line feed.
std::string pull_json_line(const PullJsonReport& report);

}  // namespace qel::cli
