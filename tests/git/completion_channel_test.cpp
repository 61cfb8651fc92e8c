#include "git/completion_channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace qel {
namespace {

using std::chrono::steady_clock;
using namespace std::chrono_literals;

// Far enough away that reaching it means the receiver was never woken.
constexpr auto kNever = 60s;

TEST(CompletionChannel, MessageSentBeforeReceiveIsReceivedEvenPastTheDeadline) {
    auto [sender, receiver] = make_completion_channel();
    sender.send();
    EXPECT_TRUE(receiver.receive_until(steady_clock::now() - 1s));
}

TEST(CompletionChannel, DeadlinePassesWithoutMessage) {
    auto [sender, receiver] = make_completion_channel();
    const auto deadline = steady_clock::now() + 30ms;
    EXPECT_FALSE(receiver.receive_until(deadline));
    EXPECT_GE(steady_clock::now(), deadline);
}

// What a receive on another thread gave back, and when it did.
struct Received {
    bool message = false;
    steady_clock::time_point at;
};

// The receive must have waited for the event (a receive that returns at once
// is caught by the first check) and been woken by it, not by the deadline.
void expect_woken_by(const Received& received, steady_clock::time_point event_at) {
    EXPECT_GE(received.at, event_at) << "the receive returned before anything happened";
    EXPECT_LT(received.at - event_at, kNever / 2) << "the receive slept until its deadline";
}

TEST(CompletionChannel, SendWakesAWaitingReceiver) {
    auto [sender, receiver] = make_completion_channel();
    Received received;
    std::thread waiter([&, r = std::move(receiver)]() mutable {
        received.message = r.receive_until(steady_clock::now() + kNever);
        received.at = steady_clock::now();
    });
    std::this_thread::sleep_for(20ms);
    const auto sent_at = steady_clock::now();
    sender.send();
    waiter.join();
    EXPECT_TRUE(received.message);
    expect_woken_by(received, sent_at);
}

TEST(CompletionChannel, DroppedSenderWakesTheReceiverWithoutMessage) {
    auto [sender, receiver] = make_completion_channel();
    auto held = std::make_unique<CompletionSender>(std::move(sender));
    Received received{.message = true, .at = {}};
    std::thread waiter([&, r = std::move(receiver)]() mutable {
        received.message = r.receive_until(steady_clock::now() + kNever);
        received.at = steady_clock::now();
    });
    std::this_thread::sleep_for(20ms);
    const auto dropped_at = steady_clock::now();
    held.reset();
    waiter.join();
    EXPECT_FALSE(received.message);
    expect_woken_by(received, dropped_at);
}

}  // namespace
}  // namespace qel
