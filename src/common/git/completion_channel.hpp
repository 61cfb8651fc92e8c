#pragma once

// A channel that carries one message without data from one thread to
// another. The receiver blocks until the message arrives, the sender goes
// away without sending, or a deadline passes; it never polls.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace qel {

class CompletionSender;
class CompletionReceiver;

namespace detail {

struct CompletionState {
    std::mutex mutex;
    std::condition_variable changed;
    bool sent = false;
    bool sender_gone = false;
};

}  // namespace detail

class CompletionSender {
  public:
    explicit CompletionSender(std::shared_ptr<detail::CompletionState> state)
        : state_(std::move(state)) {}
    CompletionSender(CompletionSender&&) noexcept = default;
    CompletionSender& operator=(CompletionSender&&) = delete;
    CompletionSender(const CompletionSender&) = delete;
    CompletionSender& operator=(const CompletionSender&) = delete;

    // A sender that goes away wakes the receiver, which then knows that no
    // message will come.
    ~CompletionSender() {
        if (state_) {
            notify([](detail::CompletionState& s) { s.sender_gone = true; });
        }
    }

    // Sends the message. Sending when nobody receives any more is harmless.
    void send() {
        notify([](detail::CompletionState& s) { s.sent = true; });
    }

  private:
    template <class Change>
    void notify(Change change) {
        {
            std::lock_guard lock(state_->mutex);
            change(*state_);
        }
        state_->changed.notify_all();
    }

    std::shared_ptr<detail::CompletionState> state_;
};

class CompletionReceiver {
  public:
    explicit CompletionReceiver(std::shared_ptr<detail::CompletionState> state)
        : state_(std::move(state)) {}

    // True when the message arrived by `deadline`; false when the deadline
    // passed or the sender went away without sending. A deadline in the past
    // still reports a message that is already there.
    bool receive_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait_until(lock, deadline,
                                   [this] { return state_->sent || state_->sender_gone; });
        return state_->sent;
    }

  private:
    std::shared_ptr<detail::CompletionState> state_;
};

inline std::pair<CompletionSender, CompletionReceiver> make_completion_channel() {
    auto state = std::make_shared<detail::CompletionState>();
    return {CompletionSender(state), CompletionReceiver(state)};
}

}  // namespace qel
