#pragma once

// The process-wide test lock: tests that touch process-wide state (the
// environment, the working directory) take it under a shared key so that
// they never overlap, whichever threads the harness runs them on.

#include <mutex>
#include <string_view>

namespace qel::testing {

class TestLock {
  public:
    // Blocks until the lock of `key` is free; "" is the default key.
    explicit TestLock(std::string_view key = "");
    TestLock(const TestLock&) = delete;
    TestLock& operator=(const TestLock&) = delete;

  private:
    std::unique_lock<std::mutex> lock_;
};

}  // namespace qel::testing
