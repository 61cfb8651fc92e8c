#pragma once

// When a watch does what, for `watch` (a pull each period) and `watch
// --push` (a sync after changes settle, a question to origin each period)
// alike: the watch's every timing decision in one place, apart from the
// processes and clocks that carry them out, so that a table of cases can
// show them without a repository.
//
// The rules:
// - The period: a round (pull watch) or a question to origin (push watch
//   on file events; a sync when polling) every `every`, each wait drawn
//   within ±10 % of it so that many machines do not ask in step.
// - Push watch on file events: a sync once no change came for `settle`,
//   at the latest 5 settle times after the first change of a burst; a sync
//   when origin answers with a branch tip other than the last sync's; a
//   sync of its own once files a sync left out as being written have
//   settled.
// - A failure that is the network's (or a refused round, which changes
//   nothing): the next period asks again (the push watch asks origin and
//   syncs once it answers), whatever retry time the record holds.
// - A failure that needs a person: the record's retry time (never sooner
//   than a period).
// - 24 h between tries only when this round's own failure said that the
//   repository does not exist; an older "not found" in the record does not
//   count.
// - Sync now: a round at once. Paused: nothing is due, and what was due is
//   dropped (resuming asks for a round, which takes every change made
//   meanwhile).
//
// Calling sequence: start() once with what the record holds; then in a loop
// tell it what happened (changed, sync_now, file_events_lost) and ask
// next(now, paused): a Round is followed by round_ended() with its result,
// an AskOrigin by origin_answered(); a Wait says until when nothing is due
// (or until a wake: a file event, a signal); next_check() says when origin
// comes next, for the working copy's state. It reads no clock and starts
// no process: every time comes in as an argument. One thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include <qel_sync/sync/failure_kind.hpp>

namespace qel::cli {

using WatchTime = std::chrono::steady_clock::time_point;

enum class WatchMode { Pull, Push };

struct WatchTimes {
    WatchMode mode = WatchMode::Pull;
    std::chrono::seconds every{300};
    std::chrono::milliseconds settle{2000};
    bool file_events = false;  // push: changes come as events (else it polls each period)
};

// How a round ended, as far as the schedule cares.
enum class RoundEnd {
    Succeeded,
    Refused,         // the working copy refused the round: nothing changed, nothing recorded
    NetworkFailed,   // origin could not be reached
    NeedsPerson,     // credentials, rewritten history, a refusing hook, the rest
    RepositoryGone,  // this round's remote said the repository does not exist
};

struct RoundResult {
    RoundEnd end = RoundEnd::Succeeded;
    // Success: origin's branch as the round left it (the head it synced to).
    std::optional<std::string> origin_tip;
    // NeedsPerson: how long from now the record's retry time lies ahead.
    std::optional<std::chrono::milliseconds> recorded_retry_in;
    // Success: when the files it left out as being written will have settled.
    std::optional<WatchTime> left_out_settled;
};

// What a watch starting over a record says first.
enum class WatchStart {
    AtOnce,      // no retry time ahead: the first round runs at once
    AsksOrigin,  // a network failure recorded: the retry time does not hold
    WaitsForRecordedRetry,
};

struct WatchStep {
    enum class Do { Round, AskOrigin, Wait };
    Do what = Do::Wait;
    WatchTime until{};  // Wait: when something is next due
};

// A wait of `every` give or take a tenth, drawn afresh each time.
std::chrono::milliseconds spread_wait(std::chrono::seconds every, std::mt19937& engine);

class WatchSchedule {
  public:
    WatchSchedule(const WatchTimes& times, std::uint32_t seed);

    // `recorded_retry_in`: the record's retry time when it lies ahead, from
    // now; `recorded_kind`: the kind of the failure the record names.
    WatchStart start(WatchTime now, std::optional<std::chrono::milliseconds> recorded_retry_in,
                     std::optional<SyncFailureKind> recorded_kind);

    // A change git would take (or one still in the files after a round).
    void changed(WatchTime now);
    void sync_now();
    // The file events ended: a full round at once, and polling from now on.
    void file_events_lost();

    WatchStep next(WatchTime now, bool paused);

    // The wait until the next try, for the round's line.
    std::chrono::milliseconds round_ended(WatchTime now, const RoundResult& result);

    // origin's branch tip, or nothing when origin did not answer.
    void origin_answered(const std::optional<std::string>& tip);

    // When the watch next goes to origin unless a change or a request comes
    // first: the pull watch's next round, the push watch's next question (or
    // the round a failure that needs a person, or a gone repository, holds
    // off until). What a watch tells `status` as its next check.
    WatchTime next_check() const;

    // Push watch: changes came that no round has taken yet.
    bool changes_waiting() const { return pending_; }

  private:
    WatchTime settled_at() const;
    WatchStep next_pull(WatchTime now);
    WatchStep next_push(WatchTime now);

    WatchTimes times_;
    std::mt19937 engine_;
    bool due_ = true;  // the first round runs at once
    bool pending_ = false;
    WatchTime first_change_{};
    WatchTime last_change_{};
    std::optional<WatchTime> left_out_settled_;
    // Pull watch: the next round; push watch: the next question to origin.
    WatchTime next_check_{};
    // Set while a failure that needs a person holds every round until then.
    std::optional<WatchTime> held_until_;
    bool network_failing_ = false;
    std::optional<std::string> known_tip_;
};

}  // namespace qel::cli
