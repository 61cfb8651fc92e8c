#pragma once

// The pauses between attempts to take a FileLock, common to both platforms.
// Neither flock nor LockFileEx can wait with a time limit, so the lock is
// tried without waiting, again and again until the wait is used up: short
// pauses at first, for a lock that is about to be released, then longer
// ones, so that a long wait does not keep a core busy.

#include <algorithm>
#include <chrono>
#include <thread>

namespace qel::detail {

class LockWait {
  public:
    explicit LockWait(std::chrono::milliseconds wait)
        : deadline_(std::chrono::steady_clock::now() +
                    std::max(wait, std::chrono::milliseconds(0))) {}

    // Sleeps before the next attempt and returns true, or returns false at
    // once when the wait is over. The last pause ends at the deadline, so
    // that one attempt is made there.
    bool sleep() {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline_) {
            return false;
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause_, deadline_ - now));
        pause_ = std::min(pause_ * 3 / 2, kLongestPause);
        return true;
    }

  private:
    static constexpr std::chrono::milliseconds kLongestPause{50};
    std::chrono::steady_clock::time_point deadline_;
    std::chrono::milliseconds pause_{10};
};

}  // namespace qel::detail
