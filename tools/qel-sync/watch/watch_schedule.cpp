#include "watch/watch_schedule.hpp"

#include <algorithm>

namespace qel::cli {

namespace {

// A file written all the time still syncs: at most this many settle times
// after the first change of a burst.
constexpr int kLongestSettles = 5;

// The longest step of the record's retry schedule: the wait after a remote
// said that the repository does not exist (the record sets no retry time
// then, and knocking every period on a deleted repository helps nobody).
constexpr std::chrono::milliseconds kGoneWait = std::chrono::hours(24);

}  // namespace

std::chrono::milliseconds spread_wait(std::chrono::seconds every, std::mt19937& engine) {
    std::uniform_real_distribution<double> factor(0.9, 1.1);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(every).count();
    return std::chrono::milliseconds(
        static_cast<std::chrono::milliseconds::rep>(static_cast<double>(ms) * factor(engine)));
}

WatchSchedule::WatchSchedule(const WatchTimes& times, std::uint32_t seed)
    : times_(times), engine_(seed) {}

WatchStart WatchSchedule::start(WatchTime now,
                                std::optional<std::chrono::milliseconds> recorded_retry_in,
                                std::optional<SyncFailureKind> recorded_kind) {
    if (!recorded_retry_in || recorded_retry_in->count() <= 0) {
        return WatchStart::AtOnce;
    }
    if (recorded_kind == SyncFailureKind::Network) {
        // A network failure is over as soon as origin answers: the pull
        // watch's pull is its question, the push watch asks first.
        if (times_.mode == WatchMode::Push) {
            due_ = false;
            network_failing_ = true;
            next_check_ = now;
        }
        return WatchStart::AsksOrigin;
    }
    due_ = false;
    if (times_.mode == WatchMode::Push) {
        held_until_ = now + *recorded_retry_in;
    } else {
        next_check_ = now + *recorded_retry_in;
    }
    return WatchStart::WaitsForRecordedRetry;
}

void WatchSchedule::changed(WatchTime now) {
    if (!pending_) {
        first_change_ = now;
    }
    pending_ = true;
    last_change_ = now;
}

void WatchSchedule::sync_now() {
    due_ = true;
}

void WatchSchedule::file_events_lost() {
    times_.file_events = false;
    due_ = true;
}

WatchTime WatchSchedule::settled_at() const {
    return std::min(last_change_ + times_.settle, first_change_ + kLongestSettles * times_.settle);
}

WatchStep WatchSchedule::next(WatchTime now, bool paused) {
    if (paused) {
        // Nothing is due until resumed (which asks for a round); the pause
        // file is still looked at now and then in case it went by hand.
        due_ = false;
        pending_ = false;
        return {WatchStep::Do::Wait, now + times_.every};
    }
    return times_.mode == WatchMode::Pull ? next_pull(now) : next_push(now);
}

WatchStep WatchSchedule::next_pull(WatchTime now) {
    if (due_ || now >= next_check_) {
        due_ = false;
        return {WatchStep::Do::Round, now};
    }
    return {WatchStep::Do::Wait, next_check_};
}

WatchStep WatchSchedule::next_push(WatchTime now) {
    const bool failing = network_failing_ || held_until_.has_value();
    const bool settled = pending_ && !failing && now >= settled_at();
    const bool left_out_due = left_out_settled_ && !failing && now >= *left_out_settled_;
    const bool held_over = held_until_ && now >= *held_until_;
    if (due_ || settled || left_out_due || held_over) {
        due_ = false;
        pending_ = false;
        left_out_settled_.reset();
        return {WatchStep::Do::Round, now};
    }
    if (held_until_) {
        return {WatchStep::Do::Wait, *held_until_};
    }
    if (now >= next_check_) {
        next_check_ = now + spread_wait(times_.every, engine_);
        if (!times_.file_events && !network_failing_) {
            return {WatchStep::Do::Round, now};  // polling: the period's round is a sync
        }
        return {WatchStep::Do::AskOrigin, now};
    }
    WatchTime until = next_check_;
    if (!network_failing_) {
        if (pending_) {
            until = std::min(until, settled_at());
        }
        if (left_out_settled_) {
            until = std::min(until, *left_out_settled_);
        }
    }
    return {WatchStep::Do::Wait, until};
}

std::chrono::milliseconds WatchSchedule::round_ended(WatchTime now, const RoundResult& result) {
    network_failing_ = false;
    held_until_.reset();
    known_tip_.reset();
    std::chrono::milliseconds wait = spread_wait(times_.every, engine_);
    switch (result.end) {
        case RoundEnd::Succeeded:
            known_tip_ = result.origin_tip;
            left_out_settled_ = result.left_out_settled;
            break;
        case RoundEnd::Refused:
            break;
        case RoundEnd::NetworkFailed:
            network_failing_ = true;
            break;
        case RoundEnd::NeedsPerson:
            wait = std::max<std::chrono::milliseconds>(
                times_.every, result.recorded_retry_in.value_or(std::chrono::milliseconds(0)));
            held_until_ = now + wait;
            break;
        case RoundEnd::RepositoryGone:
            wait = std::max<std::chrono::milliseconds>(times_.every, kGoneWait);
            held_until_ = now + wait;
            break;
    }
    next_check_ = now + wait;
    if (times_.mode == WatchMode::Pull) {
        held_until_.reset();  // the pull watch's next round is next_check_ itself
    }
    return wait;
}

void WatchSchedule::origin_answered(const std::optional<std::string>& tip) {
    if (tip && (network_failing_ || !known_tip_ || *tip != *known_tip_)) {
        due_ = true;
    }
}

WatchTime WatchSchedule::next_check() const {
    return held_until_ ? *held_until_ : next_check_;
}

}  // namespace qel::cli
