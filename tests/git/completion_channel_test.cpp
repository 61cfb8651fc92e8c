#include "git/completion_channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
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

TEST(CompletionChannel, SendWakesAWaitingReceiver) {
    auto [sender, receiver] = make_completion_channel();
    bool received = false;
    std::thread waiter([&, r = std::move(receiver)]() mutable {
        received = r.receive_until(steady_clock::now() + kNever);
    });
    std::this_thread::sleep_for(20ms);
    const auto sent_at = steady_clock::now();
    sender.send();
    waiter.join();
    EXPECT_TRUE(received);
    EXPECT_LT(steady_clock::now() - sent_at, kNever / 2);
}

TEST(CompletionChannel, DroppedSenderWakesTheReceiverWithoutMessage) {
    auto [sender, receiver] = make_completion_channel();
    auto held = std::make_unique<CompletionSender>(std::move(sender));
    std::optional<bool> received;
    std::thread waiter([&, r = std::move(receiver)]() mutable {
        received = r.receive_until(steady_clock::now() + kNever);
    });
    std::this_thread::sleep_for(20ms);
    const auto dropped_at = steady_clock::now();
    held.reset();
    waiter.join();
    ASSERT_TRUE(received.has_value());
    EXPECT_FALSE(*received);
    EXPECT_LT(steady_clock::now() - dropped_at, kNever / 2);
}

}  // namespace
}  // namespace qel
