// The watch's schedule as a table: each row starts a schedule (pull watch or
// push watch, on file events or polling, over what the record holds), feeds
// it events and round outcomes at given moments, and checks what it says to
// do next and until when. Times are offsets from the watch's start; a wait
// drawn within ±10 % of the period is checked against that window.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "watch/watch_schedule.hpp"

namespace qel::cli {
namespace {

using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;
using Do = WatchStep::Do;

constexpr std::chrono::seconds kEvery = 60s;
constexpr ms kSettle = 2s;
constexpr ms kLow = 54s;   // the period less a tenth
constexpr ms kHigh = 66s;  // and more

struct Step {
    enum class Kind { Next, Change, SyncNow, Lost, Ended, Answer, Check };
    Kind kind = Kind::Next;
    ms at{0};
    bool paused = false;
    Do expected = Do::Wait;
    // Next: the window of `until`; Ended: of the wait it returns; Check: of
    // the next check.
    ms low{0};
    ms high{0};
    RoundResult result{};
    std::optional<std::string> tip;
};

Step next(ms at, Do expected, ms low = 0ms, ms high = 0ms) {
    Step s;
    s.at = at;
    s.expected = expected;
    s.low = expected == Do::Wait ? low : at;
    s.high = expected == Do::Wait ? (high == 0ms ? low : high) : at;
    return s;
}
Step next_paused(ms at) {
    Step s = next(at, Do::Wait, at + kEvery);
    s.paused = true;
    return s;
}
Step change(ms at) {
    Step s;
    s.kind = Step::Kind::Change;
    s.at = at;
    return s;
}
Step sync_now() {
    Step s;
    s.kind = Step::Kind::SyncNow;
    return s;
}
Step lost() {
    Step s;
    s.kind = Step::Kind::Lost;
    return s;
}
Step ended(ms at, RoundEnd end, ms low, ms high = 0ms) {
    Step s;
    s.kind = Step::Kind::Ended;
    s.at = at;
    s.result.end = end;
    s.result.origin_tip =
        end == RoundEnd::Succeeded ? std::optional<std::string>("aaa") : std::nullopt;
    s.low = low;
    s.high = high == 0ms ? low : high;
    return s;
}
Step ended_with_retry(ms at, ms recorded, ms expected) {
    Step s = ended(at, RoundEnd::NeedsPerson, expected);
    s.result.recorded_retry_in = recorded;
    return s;
}
// The next check (what status shows) lies within [low, high].
Step check(ms low, ms high = 0ms) {
    Step s;
    s.kind = Step::Kind::Check;
    s.low = low;
    s.high = high == 0ms ? low : high;
    return s;
}
Step answer(std::optional<std::string> tip) {
    Step s;
    s.kind = Step::Kind::Answer;
    s.tip = std::move(tip);
    return s;
}

struct Row {
    const char* name;
    WatchMode mode;
    bool file_events;
    std::optional<ms> recorded_retry_in;
    std::optional<SyncFailureKind> recorded_kind;
    WatchStart start;
    std::vector<Step> steps;
};

constexpr auto Pull = WatchMode::Pull;
constexpr auto Push = WatchMode::Push;
constexpr auto Network = SyncFailureKind::Network;
constexpr auto NeedsPerson = SyncFailureKind::NeedsPerson;

std::vector<Row> rows() {
    const ms day = 24h;
    return {
        {"pull: the first round at once, the next a period later",
         Pull,
         false,
         {},
         {},
         WatchStart::AtOnce,
         {next(0ms, Do::Round), ended(1s, RoundEnd::Succeeded, kLow, kHigh),
          check(1s + kLow, 1s + kHigh), next(2s, Do::Wait, 1s + kLow, 1s + kHigh)}},
        {"pull: a network failure tries again next period, not at the recorded retry",
         Pull,
         false,
         {},
         {},
         WatchStart::AtOnce,
         {next(0ms, Do::Round), ended(0ms, RoundEnd::NetworkFailed, kLow, kHigh),
          next(1s, Do::Wait, kLow, kHigh)}},
        {"pull: a failure that needs a person keeps the recorded retry",
         Pull,
         false,
         {},
         {},
         WatchStart::AtOnce,
         {next(0ms, Do::Round), ended_with_retry(0ms, 900s, 900s), next(1s, Do::Wait, 900s),
          next(900s, Do::Round)}},
        {"pull: a recorded retry sooner than the period waits the period",
         Pull,
         false,
         {},
         {},
         WatchStart::AtOnce,
         {next(0ms, Do::Round), ended_with_retry(0ms, 10s, 60s), next(1s, Do::Wait, 60s)}},
        {"pull: this round's 404 waits 24 h",
         Pull,
         false,
         {},
         {},
         WatchStart::AtOnce,
         {next(0ms, Do::Round), ended(0ms, RoundEnd::RepositoryGone, day), check(day),
          next(1s, Do::Wait, day)}},
        {"pull: an old 404, a success, then a network failure: the next period",
         Pull,
         false,
         {},
         {},
         WatchStart::AtOnce,
         {next(0ms, Do::Round), ended(0ms, RoundEnd::RepositoryGone, day), sync_now(),
          next(5s, Do::Round), ended(5s, RoundEnd::Succeeded, kLow, kHigh), next(71s, Do::Round),
          ended(71s, RoundEnd::NetworkFailed, kLow, kHigh),
          next(72s, Do::Wait, 71s + kLow, 71s + kHigh)}},
        {"pull: a refused pull tries again next period",
         Pull,
         false,
         {},
         {},
         WatchStart::AtOnce,
         {next(0ms, Do::Round), ended(0ms, RoundEnd::Refused, kLow, kHigh)}},
        {"pull: restarted over a network failure, it pulls at once",
         Pull,
         false,
         3600s,
         Network,
         WatchStart::AsksOrigin,
         {next(0ms, Do::Round)}},
        {"pull: restarted over a failure that needs a person, it waits; sync-now ends that",
         Pull,
         false,
         3600s,
         NeedsPerson,
         WatchStart::WaitsForRecordedRetry,
         {check(3600s), next(0ms, Do::Wait, 3600s), sync_now(), next(10s, Do::Round)}},
        {"pull: paused, nothing is due, sync-now included; resumed, the round waits no more",
         Pull,
         false,
         {},
         {},
         WatchStart::AtOnce,
         {next_paused(0ms), sync_now(), next_paused(1s), sync_now(), next(2s, Do::Round)}},

        {"push: a change syncs once the files settled",
         Push,
         true,
         {},
         {},
         WatchStart::AtOnce,
         {next(0ms, Do::Round), ended(0ms, RoundEnd::Succeeded, kLow, kHigh), change(1s),
          next(1s, Do::Wait, 3s), change(2500ms), next(2500ms, Do::Wait, 4500ms),
          next(4500ms, Do::Round)}},
        {"push: changes all the time sync five settle times after the first",
         Push,
         true,
         {},
         {},
         WatchStart::AtOnce,
         {next(0ms, Do::Round), ended(0ms, RoundEnd::Succeeded, kLow, kHigh), change(1s),
          change(2s), change(3s), change(4s), change(5s), change(6s), change(7s), change(8s),
          change(9s), change(10s), next(10s, Do::Wait, 11s), next(11s, Do::Round)}},
        {"push: idle, one question to origin a period, whatever wakes it",
         Push,
         true,
         {},
         {},
         WatchStart::AtOnce,
         {next(0ms, Do::Round), ended(0ms, RoundEnd::Succeeded, kLow, kHigh),
          next(1s, Do::Wait, kLow, kHigh), next(66s, Do::AskOrigin), answer("aaa"),
          check(66s + kLow, 66s + kHigh), next(66s, Do::Wait, 66s + kLow, 66s + kHigh),
          next(67s, Do::Wait, 66s + kLow, 66s + kHigh)}},
        {"push: origin moved, a sync",
         Push,
         true,
         {},
         {},
         WatchStart::AtOnce,
         {next(0ms, Do::Round), ended(0ms, RoundEnd::Succeeded, kLow, kHigh),
          next(66s, Do::AskOrigin), answer("bbb"), next(66s, Do::Round)}},
        {"push: sync-now syncs at once and the next question waits a period after it",
         Push,
         true,
         {},
         {},
         WatchStart::AtOnce,
         {next(0ms, Do::Round), ended(0ms, RoundEnd::Succeeded, kLow, kHigh), sync_now(),
          next(30s, Do::Round), ended(31s, RoundEnd::Succeeded, kLow, kHigh),
          next(32s, Do::Wait, 31s + kLow, 31s + kHigh)}},
        {"push: after a network failure origin is asked each period, a sync once it answers",
         Push,
         true,
         {},
         {},
         WatchStart::AtOnce,
         {next(0ms, Do::Round), ended(0ms, RoundEnd::NetworkFailed, kLow, kHigh), change(1s),
          next(10s, Do::Wait, kLow, kHigh), next(66s, Do::AskOrigin), answer(std::nullopt),
          check(66s + kLow, 66s + kHigh), next(66s, Do::Wait, 66s + kLow, 66s + kHigh),
          next(132s, Do::AskOrigin), answer("aaa"), next(132s, Do::Round)}},
        {"push: a failure that needs a person holds every sync until the recorded retry",
         Push,
         true,
         {},
         {},
         WatchStart::AtOnce,
         {next(0ms, Do::Round), ended_with_retry(0ms, 900s, 900s), change(1s),
          next(66s, Do::Wait, 900s), check(900s), next(900s, Do::Round)}},
        {"push: this round's 404 waits 24 h",
         Push,
         true,
         {},
         {},
         WatchStart::AtOnce,
         {next(0ms, Do::Round), ended(0ms, RoundEnd::RepositoryGone, day), next(66s, Do::Wait, day),
          check(day)}},
        {"push: a refused sync: changes still start one",
         Push,
         true,
         {},
         {},
         WatchStart::AtOnce,
         {next(0ms, Do::Round), ended(0ms, RoundEnd::Refused, kLow, kHigh), change(5s),
          next(5s, Do::Wait, 7s), next(7s, Do::Round)}},
        {"push: polling, the period's round is a sync",
         Push,
         false,
         {},
         {},
         WatchStart::AtOnce,
         {next(0ms, Do::Round), ended(0ms, RoundEnd::Succeeded, kLow, kHigh),
          next(66s, Do::Round)}},
        {"push: polling after a network failure asks origin first",
         Push,
         false,
         {},
         {},
         WatchStart::AtOnce,
         {next(0ms, Do::Round), ended(0ms, RoundEnd::NetworkFailed, kLow, kHigh),
          next(66s, Do::AskOrigin)}},
        {"push: lost file events, a sync at once, then polling",
         Push,
         true,
         {},
         {},
         WatchStart::AtOnce,
         {next(0ms, Do::Round), ended(0ms, RoundEnd::Succeeded, kLow, kHigh), lost(),
          next(5s, Do::Round), ended(5s, RoundEnd::Succeeded, kLow, kHigh), next(71s, Do::Round)}},
        {"push: restarted over a network failure, it asks origin at once",
         Push,
         true,
         3600s,
         Network,
         WatchStart::AsksOrigin,
         {next(0ms, Do::AskOrigin), answer(std::nullopt), next(0ms, Do::Wait, kLow, kHigh)}},
        {"push: restarted over a failure that needs a person, it waits for the record",
         Push,
         true,
         3600s,
         NeedsPerson,
         WatchStart::WaitsForRecordedRetry,
         {check(3600s), next(0ms, Do::Wait, 3600s), next(3600s, Do::Round)}},
        {"push: paused, changes and sync-now are dropped",
         Push,
         true,
         {},
         {},
         WatchStart::AtOnce,
         {next(0ms, Do::Round), ended(0ms, RoundEnd::Succeeded, kLow, kHigh), change(1s),
          sync_now(), next_paused(2s), next(10s, Do::Wait, kLow, kHigh)}},
    };
}

TEST(WatchSchedule, DecidesAsTheTableSays) {
    const WatchTime start = WatchTime{} + 1000h;
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        WatchSchedule schedule(WatchTimes{row.mode, kEvery, kSettle, row.file_events}, 7);
        EXPECT_EQ(schedule.start(start, row.recorded_retry_in, row.recorded_kind), row.start);
        for (std::size_t i = 0; i < row.steps.size(); ++i) {
            const Step& s = row.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            switch (s.kind) {
                case Step::Kind::Next: {
                    const WatchStep got = schedule.next(start + s.at, s.paused);
                    EXPECT_EQ(got.what, s.expected);
                    if (got.what == Do::Wait && s.expected == Do::Wait) {
                        const ms until = std::chrono::duration_cast<ms>(got.until - start);
                        EXPECT_GE(until, s.low);
                        EXPECT_LE(until, s.high);
                    }
                    break;
                }
                case Step::Kind::Change:
                    schedule.changed(start + s.at);
                    break;
                case Step::Kind::SyncNow:
                    schedule.sync_now();
                    break;
                case Step::Kind::Lost:
                    schedule.file_events_lost();
                    break;
                case Step::Kind::Ended: {
                    const ms wait = schedule.round_ended(start + s.at, s.result);
                    EXPECT_GE(wait, s.low);
                    EXPECT_LE(wait, s.high);
                    break;
                }
                case Step::Kind::Answer:
                    schedule.origin_answered(s.tip);
                    break;
                case Step::Kind::Check: {
                    const ms check = std::chrono::duration_cast<ms>(schedule.next_check() - start);
                    EXPECT_GE(check, s.low);
                    EXPECT_LE(check, s.high);
                    break;
                }
            }
        }
    }
}

// Each period's wait is drawn afresh within ±10 %: many watches started
// together do not stay in step.
TEST(WatchSchedule, SpreadsEachPeriodsWaitWithinATenth) {
    for (const WatchMode mode : {Pull, Push}) {
        WatchSchedule schedule(WatchTimes{mode, kEvery, kSettle, true}, 11);
        std::set<ms::rep> waits;
        WatchTime now = WatchTime{} + 1000h;
        for (int i = 0; i < 200; ++i) {
            const ms wait =
                schedule.round_ended(now, RoundResult{RoundEnd::Succeeded, "aaa", {}, {}});
            EXPECT_GE(wait, kLow);
            EXPECT_LE(wait, kHigh);
            waits.insert(wait.count());
            now += wait;
        }
        EXPECT_GT(waits.size(), 150u);
        // Both halves of the window are used, not a draw stuck at one end.
        EXPECT_LT(*waits.begin(), ms(57s).count());
        EXPECT_GT(*waits.rbegin(), ms(63s).count());
    }
}

TEST(WatchSchedule, ThePushWatchsQuestionsAreSpreadToo) {
    WatchSchedule schedule(WatchTimes{Push, kEvery, kSettle, true}, 3);
    WatchTime now = WatchTime{} + 1000h;
    ASSERT_EQ(schedule.next(now, false).what, Do::Round);
    schedule.round_ended(now, RoundResult{RoundEnd::Succeeded, "aaa", {}, {}});
    std::set<ms::rep> gaps;
    WatchTime asked = now;
    for (int i = 0; i < 50; ++i) {
        WatchStep step = schedule.next(now, false);
        ASSERT_EQ(step.what, Do::Wait);
        now = step.until;
        step = schedule.next(now, false);
        ASSERT_EQ(step.what, Do::AskOrigin);
        schedule.origin_answered("aaa");
        const ms gap = std::chrono::duration_cast<ms>(now - asked);
        if (i > 0) {
            EXPECT_GE(gap, kLow);
            EXPECT_LE(gap, kHigh + 1ms);
            gaps.insert(gap.count());
        }
        asked = now;
    }
    EXPECT_GT(gaps.size(), 40u);
}

}  // namespace
}  // namespace qel::cli
