#pragma once

// The on-event command of `watch`: run once for each event the watch tells
// a person of (notify_events.hpp), through the same runner, limits and
// safety as the on-change command (hook_runner.hpp). It gets, in its
// environment:
//
//   QEL_SYNC_EVENT         conflict, needs-person or pending
//   QEL_SYNC_EVENT_FILE    conflict: the copy's path, '/'-separated from the
//                          top of the working copy; empty for the others
//   QEL_SYNC_EVENT_DETAIL  conflict: the path whose other side the copy
//                          keeps; needs-person: the failure's reason;
//                          pending: since when (RFC 3339) and why, as
//                          "since <time>: <why>"
//   QEL_SYNC_WORKTREE      the working copy, absolute (also its directory)
//   QEL_SYNC_BRANCH        the branch watched
//
// and on standard input one JSON object on one line, ended by a newline:
// {"event", "file", "detail", "worktree", "branch", "time"} with the same
// values (time: when the watch told it, RFC 3339 UTC). Text that is not
// valid UTF-8 is carried with replacement characters in the JSON; the
// variables carry the bytes.

#include <string>

#include "command_line/options.hpp"
#include "hooks/hook_runner.hpp"
#include "notify/notice_book.hpp"
#include "rounds/pull_target.hpp"

namespace qel::cli {

// The longest detail passed on: the JSON must fit the pipe unread.
inline constexpr std::size_t kLongestEventDetail = 4'000;

struct WatchEvent {
    EventKind kind = EventKind::Conflict;
    std::string file;
    std::string detail;
    // What tells this event from another of its kind in the notice book
    // (the copy's path; the branch, for the others); not
    // passed on.
    std::string subject;
    // conflict: the machine whose side the copy holds, for the desktop
    // notice; not passed on.
    std::string host;
};

// The JSON object the hook reads, with its newline.
std::string watch_event_json(const WatchEvent& event, const PullTarget& target,
                             const std::string& time);

HookRun on_event_run(const NotifyOptions& options, const PullTarget& target,
                     const WatchEvent& event, const std::string& time, bool output_to_stderr);

}  // namespace qel::cli
