#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <qel_sync/sync/failure_kind.hpp>
#include <qel_sync/sync/working_copy_state.hpp>
#include <qel_sync/tamber/settings_store.hpp>

#include "arguments.hpp"
#include "commands.hpp"
#include "duration.hpp"
#include "error_text.hpp"
#include "exit_codes.hpp"
#include "file_event_filter.hpp"
#include "file_events.hpp"
#include "notify_events.hpp"
#include "on_change.hpp"
#include "process_environment.hpp"
#include "pull_json.hpp"
#include "pull_once.hpp"
#include "remote_check.hpp"
#include "run_target.hpp"
#include "shown_text.hpp"
#include "stop_signal.hpp"
#include "sync_once.hpp"
#include "time_text.hpp"
#include "wait_spread.hpp"
#include "watch_presence.hpp"
#include "watch_service.hpp"
#include "working_copy_claim.hpp"
#include "working_copy_note.hpp"

namespace qel::cli {

namespace {

using Clock = std::chrono::system_clock;
using Steady = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A file written all the time still syncs: at most this many settle times
// after the first change of a burst.
constexpr int kLongestSettles = 5;

// How long after a left-out file's settle time its round comes, so that
// the round finds it settled.
constexpr std::chrono::milliseconds kSettledMargin{250};

// The top of the working copy at `directory` (-C may name a folder inside
// it); `directory` itself when git cannot tell.
fs::path working_copy_top(const fs::path& directory, Duration limit) {
    const GitResult top =
        run_git({"-C", directory, "rev-parse", "--show-toplevel"}, std::nullopt, limit);
    if (!top || top->empty()) {
        return directory;
    }
    std::string text = *top;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return path_from_argument(text);
}

std::chrono::sys_seconds now_seconds() {
    return std::chrono::floor<std::chrono::seconds>(Clock::now());
}

// The recorded time before which no pull should run, when it lies ahead.
std::optional<std::chrono::sys_seconds> recorded_retry_ahead(const std::filesystem::path& home) {
    const SyncSettings record = load_sync_settings_in(home);
    if (!record.next_retry_after_ts) {
        return std::nullopt;
    }
    const std::optional<std::chrono::sys_seconds> retry =
        parse_timestamp(*record.next_retry_after_ts);
    if (!retry || *retry <= now_seconds()) {
        return std::nullopt;
    }
    return retry;
}

// The longest step of the retry schedule.
constexpr std::chrono::seconds kLongestRetryStep = std::chrono::hours(24);

// A remote that answers that the repository does not exist marks the record
// "failing" and leaves its retry time alone; a watch still must not knock
// every --every on a deleted repository, so it waits the schedule's longest
// step.
bool remote_gone(const PullOutcome& outcome, const std::filesystem::path& home) {
    return !outcome.succeeded && load_sync_settings_in(home).state == SyncState::Failing;
}

// After a failure the record may ask for a longer pause than `every`
// (the retry delay grows with each failure in a row).
std::chrono::seconds pause_after(const PullOutcome& outcome, std::chrono::seconds every,
                                 const std::filesystem::path& home) {
    if (outcome.succeeded) {
        return every;
    }
    if (remote_gone(outcome, home)) {
        return std::max(every, kLongestRetryStep);
    }
    const std::optional<std::chrono::sys_seconds> retry = recorded_retry_ahead(home);
    return retry ? std::max(every, *retry - now_seconds()) : every;
}

// The on-change command and --json; neither stops the watch.
void report_after_pull(const AfterPullOptions& after, const PullTarget& target,
                       const PullOutcome& outcome, const std::string& now,
                       const std::string& next_try, std::ostream& out, std::ostream& err) {
    const std::optional<HookOutcome> hook = run_on_change(after, target, outcome);
    if (after.json) {
        out << pull_json_line({now, &target, &outcome, next_try, hook, after.on_change_timeout})
            << '\n'
            << std::flush;
    } else if (hook && !hook->succeeded()) {
        err << now_timestamp() << ' ' << on_change_failure_line(after, target, *hook) << '\n'
            << std::flush;
    }
}

// The lines and reports of one round; true when --max-failures says stop.
// `change_tries_sooner`: a file event starts the next try before `pause`
// is over.
bool report_round(const WatchOptions& options, const PullTarget& target, const std::string& name,
                  const PullOutcome& outcome, unsigned failures_in_a_row,
                  std::chrono::seconds pause, std::ostream& out, std::ostream& err,
                  bool change_tries_sooner = false) {
    const auto now = now_seconds();
    const std::string now_text = format_timestamp(now);
    const std::string next_try = format_timestamp(now + pause);
    note_next_check(target.directory, next_try);
    const bool lines = !options.pull.after.json;  // --json: the object is the report
    if (lines && outcome.succeeded) {
        out << now_text << ' ' << printable(outcome.message) << '\n' << std::flush;
    } else if (options.max_failures && failures_in_a_row >= *options.max_failures) {
        if (lines) {
            err << now_text << ' ' << one_line(printable(outcome.message)) << '\n'
                << pasteable_command_lines(printable(outcome.message));
        }
        report_after_pull(options.pull.after, target, outcome, now_text, std::string(), out, err);
        err << now_text << ' ' << name << ": stopping after " << failures_in_a_row
            << (options.push ? " failed sync" : " failed pull")
            << (failures_in_a_row == 1 ? "" : "s") << " in a row (--max-failures)\n"
            << std::flush;
        return true;
    } else if (lines) {
        err << now_text << ' ' << one_line(printable(outcome.message))
            << (remote_gone(outcome, target.home)
                    ? "; the remote says the repository does not exist, so the "
                      "watch waits 24 h between tries"
                    : "")
            << (change_tries_sooner ? "; next try after the next change, or at " : "; next try at ")
            << next_try << '\n'
            << pasteable_command_lines(printable(outcome.message)) << std::flush;
    }
    report_after_pull(options.pull.after, target, outcome, now_text, next_try, out, err);
    return false;
}

// Waits `pause`; a request to sync now ends it early. True on a stop.
bool wait_or_sync_now(const StopSignal& stop, std::chrono::milliseconds pause,
                      WatchService& service) {
    const auto deadline = Steady::now() + pause;
    while (!stop.requested()) {
        if (stop.take_sync_now()) {
            return false;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
        if (left.count() <= 0) {
            return false;
        }
        stop.wait_woken(service.bounded(left));
        service.woke();
    }
    return true;
}

// A pull each period, as the watch has always done.
int pull_watch(const WatchOptions& options, const PullTarget& target, const std::string& name,
               const fs::path& home, const StopSignal& stop, std::ostream& out, std::ostream& err,
               WatchService& service) {
    unsigned failures_in_a_row = 0;
    WatchNotices notices(options, target, err);
    while (!stop.requested()) {
        if (watch_paused(home)) {
            if (wait_or_sync_now(stop, options.every, service)) {
                break;
            }
            continue;
        }
        const PullOutcome outcome = pull_once(target);
        remember_working_copy(target.directory, home);
        failures_in_a_row = outcome.succeeded ? 0 : failures_in_a_row + 1;
        const std::chrono::seconds pause = pause_after(outcome, options.every, home);
        service.round_done(outcome, pause);
        const bool give_up =
            report_round(options, target, name, outcome, failures_in_a_row, pause, out, err);
        // Before a watch that gives up ends: the person is told why.
        notices.round_ended(outcome);
        if (give_up) {
            return kExitFailure;
        }
        if (wait_or_sync_now(stop, pause, service)) {
            break;
        }
    }
    return kExitSuccess;
}

// Tests reach the fallback for a full watch table with a small limit of the
// watch's own instead of the system's.
std::optional<std::size_t> test_watch_limit() {
    const char* text = std::getenv("QEL_SYNC_TEST_WATCH_LIMIT");
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    return static_cast<std::size_t>(std::strtoull(text, nullptr, 10));
}

// Tests make the file-event reader lag behind the system, as on a busy
// machine, to show that the watch catches up with it before it tells its
// own writes from saves.
std::chrono::milliseconds test_reader_lag() {
    const char* text = std::getenv("QEL_SYNC_TEST_READER_LAG_MS");
    if (text == nullptr || *text == '\0') {
        return std::chrono::milliseconds(0);
    }
    return std::chrono::milliseconds(std::strtoull(text, nullptr, 10));
}

// `watch --push`: a sync after local changes have settled, a cheap question
// to origin each period (a sync when it moved), and after a failure either
// that question until origin answers (the network's failures) or the
// recorded schedule (those a person must fix). A refused sync (the user on
// another branch, in a rebase) is no failure: changes keep starting syncs.
// Files a sync left out as still being written get a sync of their own once
// they have settled, file events or not.
class PushWatch {
  public:
    PushWatch(const WatchOptions& options, const PullTarget& target, std::string name,
              fs::path home, const StopSignal& stop, std::ostream& out, std::ostream& err,
              WatchService& service)
        : options_(options),
          target_(target),
          name_(std::move(name)),
          home_(std::move(home)),
          stop_(stop),
          out_(out),
          err_(err),
          service_(service),
          limit_(git_limit(target.timeout)),
          top_(working_copy_top(target.directory, limit_)) {}

    int run() {
        start_file_events();
        follow_recorded_schedule();
        while (!stop_.requested()) {
            const auto now = Steady::now();
            if (stop_.take_sync_now()) {
                due_ = true;
            }
            take_file_events(now);
            notices_.looked(pending_);
            const bool paused = watch_paused(home_);
            if (paused) {
                // Resuming asks for a sync, which takes every change made
                // meanwhile.
                due_ = false;
                pending_ = false;
            } else {
                if (pending_ && !failing_ && now >= settled_at()) {
                    due_ = true;
                }
                if (left_out_retry_ && !failing_ && now >= *left_out_retry_) {
                    due_ = true;
                }
                if (failing_ == SyncFailureKind::NeedsPerson && now >= retry_at_) {
                    due_ = true;
                }
                if (failing_ != SyncFailureKind::NeedsPerson && now >= next_check_) {
                    check_origin(now);
                }
            }
            if (due_) {
                if (sync()) {
                    return kExitFailure;
                }
                continue;
            }
            stop_.wait_woken(service_.bounded(wait_left(Steady::now(), paused)));
            service_.woke();
        }
        return kExitSuccess;
    }

  private:
    void start_file_events() {
        if (!options_.file_events) {
            return;
        }
        auto started = FileEvents::start(
            target_.directory, [this] { stop_.wake(); },
            FileEventOptions{test_watch_limit(), test_reader_lag()});
        if (started) {
            events_ = std::move(*started);
            return;
        }
        err_ << now_timestamp() << ' ' << name_ << ": " << printable(started.error())
             << "; syncing every " << format_duration(options_.every) << " instead\n"
             << std::flush;
    }

    // A watch restarted after failures: a network failure is over as soon
    // as origin answers; any other keeps the schedule the record holds.
    void follow_recorded_schedule() {
        const std::optional<std::chrono::sys_seconds> retry = recorded_retry_ahead(home_);
        if (!retry) {
            return;
        }
        const SyncSettings record = load_sync_settings_in(home_);
        if (record.last_failure_reason &&
            failure_kind_of_text(*record.last_failure_reason) == SyncFailureKind::Network) {
            failing_ = SyncFailureKind::Network;
            due_ = false;
            next_check_ = Steady::now();
            out_ << now_timestamp() << ' ' << name_
                 << ": the last sync could not reach origin; syncing as soon as it answers "
                    "(asked every "
                 << format_duration(options_.every) << ")\n"
                 << std::flush;
            return;
        }
        failing_ = SyncFailureKind::NeedsPerson;
        due_ = false;
        retry_at_ = Steady::now() + (*retry - now_seconds());
        out_ << now_timestamp() << ' ' << name_ << ": waiting until " << format_timestamp(*retry)
             << ", the next retry the record holds, before the first sync\n"
             << std::flush;
    }

    Steady::time_point settled_at() const {
        return std::min(last_change_ + options_.settle,
                        first_change_ + kLongestSettles * options_.settle);
    }

    std::chrono::milliseconds wait_left(Steady::time_point now, bool paused) const {
        Steady::time_point until =
            failing_ == SyncFailureKind::NeedsPerson ? retry_at_ : next_check_;
        if (paused) {
            // Nothing is due until resumed (which wakes the watch); still
            // look at the pause file now and then in case it was removed by
            // hand.
            until = now + options_.every;
        } else if (!failing_) {
            if (pending_) {
                until = std::min(until, settled_at());
            }
            if (left_out_retry_) {
                until = std::min(until, *left_out_retry_);
            }
        }
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::duration_cast<std::chrono::milliseconds>(until - now) +
                            std::chrono::milliseconds(1));
    }

    // Changes git would take start (or extend) the quiet period.
    void take_file_events(Steady::time_point now) {
        if (!events_name_a_path_git_keeps()) {
            return;
        }
        if (!pending_) {
            first_change_ = now;
        }
        pending_ = true;
        last_change_ = now;
    }

    void fall_back_to_polling(const std::string& why) {
        events_.reset();
        due_ = true;
        err_ << now_timestamp() << ' ' << name_ << ": file events lost: " << printable(why)
             << "; syncing in full now and every " << format_duration(options_.every)
             << " from now on\n"
             << std::flush;
    }

    // Once a period: without file events a sync, as before; with them, a
    // sync only when origin moved (or answers again after a network
    // failure).
    void check_origin(Steady::time_point now) {
        next_check_ = now + spread_(options_.every);
        if (!events_ && !failing_) {
            due_ = true;
            return;
        }
        const Result<std::string, GitError> tip = origin_tip(target_);
        if (tip && (failing_ || !known_tip_ || *tip != *known_tip_)) {
            due_ = true;
        }
    }

    // One sync and its reports; true when --max-failures says stop.
    bool sync() {
        due_ = false;
        pending_ = false;
        left_out_retry_.reset();
        const PullOutcome outcome = sync_once(target_, options_.sync);
        remember_working_copy(target_.directory, home_);
        failures_in_a_row_ = outcome.succeeded ? 0 : failures_in_a_row_ + 1;
        std::chrono::seconds pause = options_.every;
        if (outcome.succeeded) {
            failing_.reset();
            known_tip_ = outcome.new_commit;
            left_out_retry_ = retry_for_files_being_written(outcome);
        } else if (outcome.refused) {
            // Another branch checked out, a rebase of the user's: no failure
            // of origin's and nothing recorded. File events keep counting,
            // so the first save once the branch is back syncs it; until
            // then each save is only one more refusal, made without a git
            // that reaches the network.
            known_tip_.reset();
            failing_.reset();
        } else {
            known_tip_.reset();
            failing_ = failure_kind_of_text(outcome.reason);
            if (failing_ == SyncFailureKind::NeedsPerson) {
                pause = pause_after(outcome, options_.every, home_);
                retry_at_ = Steady::now() + pause;
            }
        }
        next_check_ = Steady::now() + spread_(options_.every);
        service_.round_done(outcome, pause);
        const bool give_up = report_round(options_, target_, name_, outcome, failures_in_a_row_,
                                          pause, out_, err_, outcome.refused && events_ != nullptr);
        // Before a watch that gives up ends: the person is told why.
        notices_.round_ended(outcome);
        if (give_up) {
            return true;
        }
        drop_own_writes();
        return false;
    }

    // The files left out as still being written may have had their last
    // write just before the sync, with no event after it (and after lost
    // events there are no events at all): without a round of their own
    // they would wait for the next edit or the next period. That round
    // comes one settle time after the newest of them was written, when the
    // sync will find every one of them settled (or still written to, and
    // then left out again). A file that cannot be looked at counts as
    // written just now.
    std::optional<Steady::time_point> retry_for_files_being_written(
        const PullOutcome& outcome) const {
        std::optional<fs::file_time_type> newest;
        const fs::file_time_type file_now = fs::file_time_type::clock::now();
        for (const SyncLeftOut& path : outcome.left_out) {
            if (path.why != SyncLeftOut::Why::BeingWritten) {
                continue;
            }
            std::error_code error;
            fs::file_time_type written =
                fs::last_write_time(top_ / path_from_argument(path.path), error);
            if (error || written > file_now) {
                written = file_now;
            }
            newest = newest ? std::max(*newest, written) : written;
        }
        if (!newest) {
            return std::nullopt;
        }
        // Past the very edge of the settle time: the file clock is read here
        // and again by the sync, and the steady clock in between.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              *newest + options_.settle - file_now) +
                          kSettledMargin;
        return Steady::now() + std::max(left, std::chrono::milliseconds(0));
    }

    // The events that came while the sync ran are mostly its own writes
    // (checkout, rebase, conflict copies); they count only when the files
    // still hold a change afterwards (a save made during the sync). The
    // reader may lag behind the sync's last writes: without catching up,
    // those would come in the next take() and start a sync of their own.
    void drop_own_writes() {
        if (events_) {
            events_->catch_up();
        }
        if (!events_name_a_path_git_keeps() || !working_copy_changed(target_.directory, limit_)) {
            return;
        }
        pending_ = true;
        first_change_ = last_change_ = Steady::now();
    }

    // Takes the events gathered so far: true when one names a path git
    // would take. Lost events end the file events for polling.
    bool events_name_a_path_git_keeps() {
        if (!events_) {
            return false;
        }
        const FileEventBatch batch = events_->take();
        if (batch.lost) {
            fall_back_to_polling(*batch.lost);
            return false;
        }
        return names_a_path_to_sync(target_.directory, batch.paths, limit_);
    }

    const WatchOptions& options_;
    const PullTarget& target_;
    const std::string name_;
    const fs::path home_;
    const StopSignal& stop_;
    std::ostream& out_;
    std::ostream& err_;
    WatchService& service_;
    const Duration limit_;
    WaitSpread spread_;
    const fs::path top_;  // the working copy's top, which left-out paths are relative to
    std::unique_ptr<FileEvents> events_;
    bool due_ = true;  // the first round syncs at once
    bool pending_ = false;
    // When files left out as still being written will have settled.
    std::optional<Steady::time_point> left_out_retry_;
    Steady::time_point first_change_{};
    Steady::time_point last_change_{};
    Steady::time_point next_check_{};
    Steady::time_point retry_at_{};
    std::optional<SyncFailureKind> failing_;
    std::optional<std::string> known_tip_;  // origin's branch after the last sync
    unsigned failures_in_a_row_ = 0;
    WatchNotices notices_{options_, target_, err_};
};

// The command that lets this watch go on, as it is typed: the home named
// unless it is the one `resume` finds by itself.
std::string resume_command(const std::optional<std::string>& chosen_home, const fs::path& home) {
    if (!chosen_home && !environment_value("QEL_HOME")) {
        return "qel-sync resume";
    }
    return "qel-sync resume --home " + pasteable_quoted(path_as_text(home));
}

}  // namespace

int run_watch(const WatchOptions& options, const std::optional<std::string>& chosen_home,
              std::ostream& out, std::ostream& err) {
    const StopSignal stop;
    // The branch is settled once: a watch keeps the branch it started with,
    // whatever is checked out later (a pull refuses to rebase another).
    const std::optional<PullTarget> target = prepare_run_target(options.pull, chosen_home, err);
    if (!target) {
        return kExitFailure;
    }
    const std::filesystem::path& home = target->home;
    const std::string name = shown_name(target->shown) + ": " + shown_name(target->branch);
    // One watch per working copy, whatever its home.
    const WorkingCopyClaim claim(target->directory, home);
    if (claim.refusal()) {
        err << "qel-sync: " << printable(*claim.refusal()) << '\n' << std::flush;
        return kExitFailure;
    }
    // `sync-now`, `pause` and `resume` find this watch through its home.
    const WatchPresence presence(home);
    // A watch that starts paused syncs nothing and, unless it says so, looks
    // hung. With --json only the objects go to standard output.
    if (watch_paused(home)) {
        (options.pull.after.json ? err : out)
            << now_timestamp() << ' ' << name << ": paused; nothing syncs until `"
            << resume_command(chosen_home, home) << '`' << '\n'
            << std::flush;
    }
    WatchService service(options.push, out, err);

    if (options.push) {
        return PushWatch(options, *target, name, home, stop, out, err, service).run();
    }
    // A watch restarted after failures (by a supervisor, at the next logon)
    // keeps to the schedule the record holds instead of retrying at once.
    if (const std::optional<std::chrono::sys_seconds> retry = recorded_retry_ahead(home)) {
        // With --json only the objects go to standard output.
        (options.pull.after.json ? err : out)
            << now_timestamp() << ' ' << name << ": waiting until " << format_timestamp(*retry)
            << ", the next retry the record holds, before the first pull\n"
            << std::flush;
        if (service.wait_for(stop, *retry - now_seconds())) {
            return kExitSuccess;
        }
    }
    return pull_watch(options, *target, name, home, stop, out, err, service);
}

}  // namespace qel::cli
