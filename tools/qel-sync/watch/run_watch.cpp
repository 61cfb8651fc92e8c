#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <qel_sync/sync/failure_kind.hpp>
#include <qel_sync/sync/working_copy_state.hpp>
#include <qel_sync/tamber/settings_store.hpp>

#include "command_line/arguments.hpp"
#include "command_line/commands.hpp"
#include "command_line/duration.hpp"
#include "output/error_text.hpp"
#include "command_line/exit_codes.hpp"
#include "watch/file_event_filter.hpp"
#include "watch/file_events.hpp"
#include "rounds/git_environment.hpp"
#include "notify/notify_events.hpp"
#include "hooks/on_change.hpp"
#include "rounds/process_environment.hpp"
#include "rounds/pull_json.hpp"
#include "rounds/pull_once.hpp"
#include "rounds/remote_check.hpp"
#include "rounds/run_target.hpp"
#include "output/shown_text.hpp"
#include "watch/stop_signal.hpp"
#include "rounds/sync_once.hpp"
#include "output/time_text.hpp"
#include "watch/watch_presence.hpp"
#include "watch/watch_schedule.hpp"
#include "watch/watch_service.hpp"
#include "watch/working_copy_claim.hpp"
#include "status/working_copy_note.hpp"

namespace qel::cli {

namespace {

using Clock = std::chrono::system_clock;
using Steady = std::chrono::steady_clock;
namespace fs = std::filesystem;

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

// How far ahead of now the recorded retry time `retry_text` lies, when it does.
std::optional<std::chrono::milliseconds> retry_ahead(const std::optional<std::string>& retry_text) {
    if (!retry_text) {
        return std::nullopt;
    }
    const std::optional<std::chrono::sys_seconds> retry = parse_timestamp(*retry_text);
    if (!retry || *retry <= now_seconds()) {
        return std::nullopt;
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(*retry - now_seconds());
}

// What a round's outcome means for the schedule. Only this round's own
// failure can say that the repository is gone: the record's state stays
// "failing" after a later success, so it tells nothing about today.
RoundEnd round_end(const PullOutcome& outcome) {
    if (outcome.succeeded) {
        return RoundEnd::Succeeded;
    }
    if (outcome.refused) {
        return RoundEnd::Refused;
    }
    if (outcome.remote_gone) {
        return RoundEnd::RepositoryGone;
    }
    return outcome.failure_kind == SyncFailureKind::Network ? RoundEnd::NetworkFailed
                                                            : RoundEnd::NeedsPerson;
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
// `next_try`: when the schedule goes to origin next; `change_tries_sooner`:
// a file event starts the next try before that.
bool report_round(const WatchOptions& options, const PullTarget& target, const std::string& name,
                  const PullOutcome& outcome, RoundEnd end, unsigned failures_in_a_row,
                  const std::string& next_try, std::ostream& out, std::ostream& err,
                  bool change_tries_sooner) {
    const std::string now_text = format_timestamp(now_seconds());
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
            << (end == RoundEnd::RepositoryGone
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

// The environment every git of the watch gets. Asking git for
// core.sshCommand is a process of its own, which an idle period must not
// start: it is asked when the watch starts, and again only after a failure
// that needs a person (missing credentials, an SSH key refused), which a
// changed configuration may be the cause or the cure of. A network failure
// says nothing about it.
class WatchGitEnvironment {
  public:
    WatchGitEnvironment(fs::path directory, Duration limit)
        : directory_(std::move(directory)), limit_(limit) {}

    const std::optional<std::vector<EnvironmentChange>>& get() {
        if (!changes_) {
            changes_ = git_environment_for(directory_, limit_);
        }
        return changes_;
    }
    void ask_again() { changes_.reset(); }

  private:
    const fs::path directory_;
    const Duration limit_;
    std::optional<std::vector<EnvironmentChange>> changes_;
};

// `watch` and `watch --push`: the schedule (watch_schedule.hpp) decides
// what is due and when; this carries it out: the rounds (a pull, or a
// sync), the question to origin, file events, the pause file, sync-now
// and stop requests, the lines and reports, --max-failures.
//
// `watch --push`: a sync after local changes have settled, a cheap question
// to origin each period (a sync when it moved), and after a failure either
// that question until origin answers (the network's failures) or the
// recorded schedule (those a person must fix). A refused sync (the user on
// another branch, in a rebase) is no failure: changes keep starting syncs.
// Files a sync left out as still being written get a sync of their own once
// they have settled, file events or not.
class Watch {
  public:
    Watch(const WatchOptions& options, const PullTarget& target, std::string name,
          const StopSignal& stop, std::ostream& out, std::ostream& err, WatchService& service)
        : options_(options),
          target_(target),
          name_(std::move(name)),
          home_(target.home),
          stop_(stop),
          out_(out),
          err_(err),
          service_(service),
          limit_(git_limit(target.timeout)),
          top_(options.push ? working_copy_top(target.directory, limit_) : target.directory),
          environment_(target.directory, limit_),
          events_(options.push ? start_file_events() : nullptr),
          schedule_(WatchTimes{options.push ? WatchMode::Push : WatchMode::Pull, options.every,
                               options.settle, events_ != nullptr},
                    std::random_device{}()) {}

    int run() {
        say_start();
        while (!stop_.requested()) {
            const auto now = Steady::now();
            if (stop_.take_sync_now()) {
                schedule_.sync_now();
            }
            take_file_events(now);
            if (options_.push) {
                notices_.looked(schedule_.changes_waiting());
            }
            const WatchStep step = schedule_.next(now, watch_paused(home_));
            switch (step.what) {
                case WatchStep::Do::Round:
                    if (round()) {
                        return kExitFailure;
                    }
                    break;
                case WatchStep::Do::AskOrigin:
                    ask_origin();
                    break;
                case WatchStep::Do::Wait:
                    // Cut to the service manager's watchdog, which is fed
                    // at each wake.
                    stop_.wait_woken(service_.bounded(std::max(
                        std::chrono::milliseconds(0),
                        std::chrono::duration_cast<std::chrono::milliseconds>(step.until -
                                                                              Steady::now()) +
                            std::chrono::milliseconds(1))));
                    service_.woke();
                    break;
            }
        }
        return kExitSuccess;
    }

  private:
    std::unique_ptr<FileEvents> start_file_events() {
        if (!options_.file_events) {
            return nullptr;
        }
        auto started = FileEvents::start(
            target_.directory, [this] { stop_.wake(); },
            FileEventOptions{test_watch_limit(), test_reader_lag()});
        if (started) {
            return std::move(*started);
        }
        err_ << now_timestamp() << ' ' << name_ << ": " << printable(started.error())
             << "; syncing every " << format_duration(options_.every) << " instead\n"
             << std::flush;
        return nullptr;
    }

    // With --json only JSON objects go to standard output.
    std::ostream& notes() { return options_.pull.after.json ? err_ : out_; }

    // A watch restarted after failures (by a supervisor, at the next logon):
    // a network failure is over as soon as origin answers; any other keeps
    // the schedule the record holds.
    void say_start() {
        const SyncSettings record = load_sync_settings_in(home_);
        const std::optional<std::chrono::milliseconds> retry_in =
            retry_ahead(record.next_retry_after_ts);
        std::optional<SyncFailureKind> kind;
        if (record.last_failure_reason) {
            kind = failure_kind_of_text(*record.last_failure_reason);
        }
        const WatchStart start = schedule_.start(Steady::now(), retry_in, kind);
        if (start != WatchStart::AtOnce) {
            note_schedules_check();  // a round at once notes it when it ends
        }
        switch (start) {
            case WatchStart::AtOnce:
                return;
            case WatchStart::AsksOrigin:
                if (options_.push) {
                    notes() << now_timestamp() << ' ' << name_
                            << ": the last sync could not reach origin; syncing as soon as it "
                               "answers (asked every "
                            << format_duration(options_.every) << ")\n"
                            << std::flush;
                }
                return;
            case WatchStart::WaitsForRecordedRetry:
                notes() << now_timestamp() << ' ' << name_ << ": waiting until "
                        << format_timestamp(*parse_timestamp(*record.next_retry_after_ts))
                        << ", the next retry the record holds, "
                        << (options_.push ? "before the first sync\n" : "before the first pull\n")
                        << std::flush;
                return;
        }
    }

    // Changes git would take start (or extend) the quiet period.
    void take_file_events(Steady::time_point now) {
        if (events_name_a_path_git_keeps()) {
            schedule_.changed(now);
        }
    }

    void fall_back_to_polling(const std::string& why) {
        events_.reset();
        schedule_.file_events_lost();
        err_ << now_timestamp() << ' ' << name_ << ": file events lost: " << printable(why)
             << "; syncing in full now and every " << format_duration(options_.every)
             << " from now on\n"
             << std::flush;
    }

    // The schedule's next check as a time of the wall clock, and told to the
    // working copy's state (which `status` shows) when it moved: an idle
    // push watch moves it each period without a round. Its text.
    std::string note_schedules_check() {
        const auto ahead =
            std::chrono::round<std::chrono::seconds>(schedule_.next_check() - Steady::now());
        const std::string text =
            format_timestamp(now_seconds() + std::max(ahead, std::chrono::seconds(0)));
        if (text != noted_check_) {
            note_next_check(target_.directory, text);
            noted_check_ = text;
        }
        return text;
    }

    void ask_origin() {
        ask_origin_once();
        note_schedules_check();
        service_.checked(until_next_check());
    }

    std::chrono::seconds until_next_check() const {
        return std::max(
            std::chrono::round<std::chrono::seconds>(schedule_.next_check() - Steady::now()),
            std::chrono::seconds(0));
    }

    void ask_origin_once() {
        const Result<std::string, GitError> tip = origin_tip(target_, environment_.get());
        if (tip) {
            schedule_.origin_answered(*tip);
            return;
        }
        if (failure_kind_of(tip.error()) == SyncFailureKind::NeedsPerson) {
            environment_.ask_again();
        }
        schedule_.origin_answered(std::nullopt);
    }

    // One round (a pull, or a sync) and its reports; true when
    // --max-failures says stop.
    bool round() {
        const PullOutcome outcome = options_.push
                                        ? sync_once(target_, options_.sync, environment_.get())
                                        : pull_once(target_, environment_.get());
        remember_working_copy(target_.directory, home_);
        const RoundEnd end = round_end(outcome);
        failures_in_a_row_ = outcome.succeeded ? 0 : failures_in_a_row_ + 1;
        if (end == RoundEnd::NeedsPerson || end == RoundEnd::RepositoryGone) {
            environment_.ask_again();
        }
        RoundResult result{end, std::nullopt, std::nullopt, std::nullopt};
        if (end == RoundEnd::Succeeded) {
            result.origin_tip = outcome.new_commit;
            if (options_.push) {
                result.left_out_settled = retry_for_files_being_written(outcome);
            }
        } else if (end == RoundEnd::NeedsPerson) {
            // The retry time the library recorded for this round.
            result.recorded_retry_in = retry_ahead(outcome.next_retry);
        }
        (void)schedule_.round_ended(Steady::now(), result);
        service_.round_done(outcome, until_next_check());
        const bool give_up = report_round(options_, target_, name_, outcome, end,
                                          failures_in_a_row_, note_schedules_check(), out_, err_,
                                          options_.push && outcome.refused && events_ != nullptr);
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
        schedule_.changed(Steady::now());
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
    WatchService& service_;  // the service manager's view: ready, status, watchdog
    const Duration limit_;
    const fs::path top_;  // the working copy's top, which left-out paths are relative to
    WatchGitEnvironment environment_;
    std::unique_ptr<FileEvents> events_;  // before schedule_, which is told whether there are any
    WatchSchedule schedule_;
    std::string noted_check_;  // the next check the working copy's state holds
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
    return Watch(options, *target, name, stop, out, err, service).run();
}

}  // namespace qel::cli
