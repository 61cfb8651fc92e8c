#pragma once

// What a watch tells the person whose notes it keeps in step, for those who
// never look at its output: a conflict copy that appeared in the working
// copy (made by a round here or arrived from another machine), a failure
// that needs a person (failure_kind.hpp's NeedsPerson: credentials, a
// refusing hook, a rewritten or missing remote), and, with --push, local
// changes that have not reached origin for --notify-pending-after. Each
// event is told once on the desktop (desktop_notify.hpp) when --notify is
// on, and to the --on-event command (on_event.hpp), then reminded of once a
// day while it lasts; the notice book (notice_book.hpp) in the home's
// notified.json keeps a restarted watch from telling it again.
//
// When events open and close:
// - conflict: open while conflicts.hpp's open_conflicts lists its copy at
//   a round's end (a copy made here or arrived from another machine);
// - needs-person: open from a round that failed so, until a round
//   succeeds; a network failure, a refused round or another failure that
//   needs a person in between keeps it open (one event, whatever the words
//   of each retry);
// - pending (--push only): local changes wait from the first look that saw
//   them unsynced (the watch's own file events, or a round that ended with
//   changes or commits origin does not have, or files it left out), until a
//   round ends with none; open once they waited --notify-pending-after.
//
// Calling sequence: one WatchNotices per watch; round_ended() after each
// round's report, looked() each time the watch looks at the working copy
// for changes (it only compares times unless something is due). Nothing is
// told before the first round ended, so that a watch restarted while
// waiting out a failure keeps the book's record of it. Problems (a notice
// the desktop did not show, a failed hook, a book that cannot be saved) are
// reported on `err` on a line of their own and never stop the watch. One
// thread.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <qel_sync/sync/conflicts.hpp>

#include "command_line/options.hpp"
#include "notify/desktop_notify.hpp"
#include "notify/notice_book.hpp"
#include "hooks/on_event.hpp"
#include "rounds/pull_once.hpp"
#include "rounds/pull_target.hpp"

namespace qel::cli {

class WatchNotices {
  public:
    WatchNotices(const WatchOptions& options, const PullTarget& target, std::ostream& err);

    void round_ended(const PullOutcome& outcome);
    // `changes_waiting`: the watch knows of local changes not yet synced.
    void looked(bool changes_waiting);

  private:
    std::vector<WatchEvent> open_events(std::chrono::sys_seconds now) const;
    void tell_due(std::chrono::sys_seconds now);
    void tell(const WatchEvent& event, const std::string& time);
    void note_waiting(bool waiting, std::chrono::sys_seconds now);
    bool unpushed_after_failure() const;
    std::vector<OpenConflict> conflicts() const;

    const NotifyOptions& options_;
    const PullTarget& target_;
    std::ostream& err_;
    const bool push_;
    const bool json_;
    std::unique_ptr<DesktopNotifier> desktop_;  // absent: --no-notify
    const std::filesystem::path book_file_;
    NoticeBook book_;
    bool round_seen_ = false;
    std::vector<OpenConflict> conflicts_;
    std::optional<std::string> needs_person_;  // the last failure's words
    bool unpushed_after_round_ = false;
    std::string unpushed_why_;
    std::optional<std::chrono::sys_seconds> waiting_since_;
};

}  // namespace qel::cli
