#pragma once

// When a child last wrote anything, for a watchdog on another thread that
// ends a child once it has been silent too long (a transfer that is still
// moving data must not be stopped, one that hangs must). The collecting
// thread notes each read that brought output; the watchdog reads the time.
// One atomic word, so neither side ever waits for the other.

#include <atomic>
#include <chrono>

namespace qel {

class OutputClock {
  public:
    using Clock = std::chrono::steady_clock;

    // Counts as output at `start`, so that silence is measured from there
    // until the first real output.
    explicit OutputClock(Clock::time_point start) : ticks_(start.time_since_epoch().count()) {}
    OutputClock(const OutputClock&) = delete;
    OutputClock& operator=(const OutputClock&) = delete;

    void note_output() noexcept {
        ticks_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    }

    Clock::time_point last_output() const noexcept {
        return Clock::time_point(Clock::duration(ticks_.load(std::memory_order_relaxed)));
    }

  private:
    std::atomic<Clock::rep> ticks_;
};

}  // namespace qel
