#include "watch/watch_service.hpp"

#include <algorithm>

#include "output/error_text.hpp"
#include "service/journal_lines.hpp"
#include "output/local_clock.hpp"
#include "output/time_text.hpp"

namespace qel::cli {

namespace {

std::chrono::sys_seconds now_seconds() {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

// The first line of a failure, short enough for `systemctl status`.
std::string first_line(const std::string& text) {
    constexpr std::size_t kLongest = 160;
    std::string line = text.substr(0, std::min(text.find('\n'), kLongest));
    if (line.size() < text.size() && text[line.size()] != '\n') {
        line.append("...");
    }
    return line;
}

}  // namespace

WatchService::WatchService(bool push, std::ostream& out, std::ostream& err)
    : push_(push), journal_(std::make_unique<JournalLines>(out, err)) {}

WatchService::~WatchService() {
    link_.send("STOPPING=1");
}

void WatchService::round_done(const PullOutcome& outcome, std::chrono::seconds next) {
    state_.clear();
    detail_.clear();
    if (outcome.succeeded) {
        state_.append(outcome.conflicts.empty() ? "in step, " : "in step with conflicts, ");
        state_.append(push_ ? "synced" : "pulled");
    } else {
        state_.append(outcome.refused ? "refused"
                      : push_         ? "not in step: sync failed"
                                      : "not in step: pull failed");
        detail_.append(" (").append(printable(first_line(outcome.message))).append(")");
    }
    last_round_ = now_seconds();
    next_check_ = *last_round_ + next;
    if (!ready_) {
        ready_ = true;
        link_.send("READY=1");
    }
    send_status();
    ping();
}

std::chrono::milliseconds WatchService::bounded(std::chrono::milliseconds wait) {
    if (!ready_) {
        // Waiting before any round (for the retry time the record holds,
        // for origin to answer, paused): the start is over.
        ready_ = true;
        link_.send("READY=1\nSTATUS=waiting for its first round");
    }
    if (!link_.watchdog()) {
        return wait;
    }
    const auto half = std::chrono::duration_cast<std::chrono::milliseconds>(*link_.watchdog() / 2);
    return std::min(wait, std::max(half, std::chrono::milliseconds(1)));
}

void WatchService::woke() {
    if (last_round_) {
        send_status();
    }
    ping();
}

void WatchService::checked(std::chrono::seconds next) {
    if (!last_round_) {
        return;
    }
    next_check_ = now_seconds() + next;
    send_status();
}

void WatchService::send_status() {
    if (!link_.connected() || !last_round_) {
        return;
    }
    std::string ago = relative_time(*last_round_, now_seconds());
    if (ago == "now") {
        ago = "just now";
    }
    std::string status = "STATUS=";
    status.append(state_).append(" ").append(ago).append(detail_).append("; next check ");
    status.append(local_clock_text(next_check_));
    link_.send(status);
}

void WatchService::ping() {
    if (!link_.watchdog()) {
        return;
    }
    link_.send("WATCHDOG=1");
}

}  // namespace qel::cli
