#include "notify/notify_events.hpp"

#include <algorithm>
#include <string_view>

#include <qel_sync/git/run_git.hpp>
#include <qel_sync/sync/conflicts.hpp>
#include <qel_sync/sync/failure_kind.hpp>

#include "output/error_text.hpp"
#include "watch/file_event_filter.hpp"
#include "hooks/hook_runner.hpp"
#include "output/shown_text.hpp"
#include "output/time_text.hpp"

namespace qel::cli {

namespace {

std::chrono::sys_seconds now_seconds() {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

std::string first_line(std::string_view text) {
    const std::size_t end = text.find('\n');
    std::string line(text.substr(0, end));
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
        line.pop_back();
    }
    return line.size() > kLongestEventDetail ? line.substr(0, kLongestEventDetail) : line;
}

NoticeKey key_of(const WatchEvent& event) {
    return {event.kind, event.subject};
}

// The failure in the words the watch's own line gives it, without the
// working copy and branch in front (the notice names them itself).
std::string failure_words(const PullOutcome& outcome) {
    std::string words = one_line(printable(outcome.message));
    for (const std::string_view marker : {" not synced: ", " not pulled: "}) {
        if (const std::size_t at = words.find(marker); at != std::string::npos) {
            words.erase(0, at + marker.size());
            break;
        }
    }
    return first_line(words);
}

// What the person reads on the desktop: what happened and what to do.
DesktopNotice notice_of(const WatchEvent& event, const PullTarget& target) {
    const std::string where = shown_name(target.shown);
    switch (event.kind) {
        case EventKind::Conflict:
            return {"Notes changed in two places",
                    "'" + event.file + "' in " + where + " holds " + event.host +
                        "'s version of '" + event.detail +
                        "', which was changed elsewhere too. `qel-sync resolve " + event.detail +
                        "` settles it."};
        case EventKind::NeedsPerson:
            return {"Notes are not being kept in step", where + " (" + shown_name(target.branch) +
                                                            ") stopped syncing until someone "
                                                            "fixes this: " +
                                                            event.detail +
                                                            ". `qel-sync status` tells more."};
        case EventKind::Pending:
            return {"Changes have not been sent",
                    "Changes in " + where + " have waited to reach origin " + event.detail +
                        ". `qel-sync status` tells why."};
    }
    return {};
}

}  // namespace

WatchNotices::WatchNotices(const WatchOptions& options, const PullTarget& target, std::ostream& err)
    : options_(options.notify),
      target_(target),
      err_(err),
      push_(options.push),
      json_(options.pull.after.json),
      book_file_(notice_book_file(target.home)),
      book_(load_notice_book(book_file_)) {
    if (options_.desktop.value_or(true)) {
        desktop_ = std::make_unique<DesktopNotifier>();
    }
}

void WatchNotices::round_ended(const PullOutcome& outcome) {
    round_seen_ = true;
    const auto now = now_seconds();
    if (outcome.succeeded) {
        needs_person_.reset();
        unpushed_after_round_ = push_ && !outcome.left_out.empty();
        unpushed_why_ = "files left out of the sync";
    } else if (!outcome.refused) {
        const SyncFailureKind kind =
            outcome.failure_kind.value_or(failure_kind_of_text(outcome.reason));
        if (kind == SyncFailureKind::NeedsPerson) {
            // One event however the words change from one retry to the
            // next (a remote's request id, a hook's clock): a reminder
            // tells the latest.
            needs_person_ = failure_words(outcome);
        }
        unpushed_after_round_ = push_ && unpushed_after_failure();
        unpushed_why_ = failure_words(outcome);
    }
    conflicts_ = conflicts();
    note_waiting(unpushed_after_round_, now);
    tell_due(now);
}

void WatchNotices::looked(bool changes_waiting) {
    if (!round_seen_) {
        return;
    }
    const auto now = now_seconds();
    note_waiting(changes_waiting || unpushed_after_round_, now);
    if (waiting_since_ && now - *waiting_since_ >= options_.pending_after) {
        tell_due(now);
    }
}

void WatchNotices::note_waiting(bool waiting, std::chrono::sys_seconds now) {
    if (!push_ || !waiting) {
        waiting_since_.reset();
    } else if (!waiting_since_) {
        waiting_since_ = now;
    }
}

// Changes a failed sync kept here: the working copy's own, or commits origin
// has not got (the sync commits before it pushes).
bool WatchNotices::unpushed_after_failure() const {
    const Duration limit = git_limit(target_.timeout);
    if (working_copy_changed(target_.directory, limit)) {
        return true;
    }
    const GitResult ahead = run_git({"-C", target_.directory, "rev-list", "--count",
                                     "refs/remotes/origin/" + target_.branch + "..HEAD"},
                                    std::nullopt, limit);
    return ahead && !ahead->empty() && ahead->front() != '0';
}

std::vector<OpenConflict> WatchNotices::conflicts() const {
    auto found = open_conflicts(target_.directory, git_limit(target_.timeout));
    if (!found) {
        return conflicts_;  // unknown: as last seen
    }
    return std::move(found).value();
}

std::vector<WatchEvent> WatchNotices::open_events(std::chrono::sys_seconds now) const {
    std::vector<WatchEvent> open;
    for (const OpenConflict& conflict : conflicts_) {
        open.push_back(
            {EventKind::Conflict, conflict.copy, conflict.path, conflict.copy, conflict.host});
    }
    if (needs_person_) {
        open.push_back(
            {EventKind::NeedsPerson, std::string(), *needs_person_, target_.branch, std::string()});
    }
    if (waiting_since_ && now - *waiting_since_ >= options_.pending_after) {
        open.push_back(
            {EventKind::Pending, std::string(),
             "since " + format_timestamp(*waiting_since_) +
                 (unpushed_after_round_ ? ": " + unpushed_why_ : std::string(": not synced yet")),
             target_.branch, std::string()});
    }
    return open;
}

void WatchNotices::tell_due(std::chrono::sys_seconds now) {
    const std::vector<WatchEvent> open = open_events(now);
    std::vector<NoticeKey> keys;
    keys.reserve(open.size());
    for (const WatchEvent& event : open) {
        keys.push_back(key_of(event));
    }
    const std::size_t held = book_.told.size();
    const std::vector<NoticeKey> due = take_due(book_, keys, now);
    if (due.empty() && book_.told.size() == held) {
        return;
    }
    const std::string time = format_timestamp(now);
    for (const WatchEvent& event : open) {
        if (std::find(due.begin(), due.end(), key_of(event)) != due.end()) {
            tell(event, time);
        }
    }
    if (auto saved = save_notice_book(book_file_, book_); !saved) {
        err_ << now_timestamp() << ' ' << printable(target_.shown)
             << ": what was told cannot be remembered: " << printable(saved.error()) << '\n'
             << std::flush;
    }
}

void WatchNotices::tell(const WatchEvent& event, const std::string& time) {
    // By default the desktop is asked each time, not once at the start: a
    // watch started as a service before the person logs in gets their
    // session bus later, and one that outlives the session loses it.
    if (desktop_ && (options_.desktop.has_value() || desktop_notices_reachable())) {
        if (auto shown = desktop_->show(notice_of(event, target_)); !shown) {
            err_ << now_timestamp() << ' ' << printable(target_.shown)
                 << ": the desktop notice failed: " << printable(shown.error()) << '\n'
                 << std::flush;
        }
    }
    if (options_.on_event.empty()) {
        return;
    }
    const HookOutcome hook = run_hook(on_event_run(options_, target_, event, time, json_));
    if (!hook.succeeded()) {
        err_ << now_timestamp() << ' '
             << printable(target_.shown + ": on-event command failed: " +
                          describe_hook_failure(hook, options_.on_event_timeout))
             << '\n'
             << std::flush;
    }
}

}  // namespace qel::cli
