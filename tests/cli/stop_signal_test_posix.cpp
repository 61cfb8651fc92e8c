#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "watch/stop_signal.hpp"

namespace qel::cli {
namespace {

using namespace std::chrono_literals;

// The kernel hands a signal to any thread that does not block it, and a
// watch runs its file-event reader beside the main loop, so a stop or a
// sync-now often lands on the reader while the main thread checks for it.
// Nothing but the request orders the two threads here: under
// ThreadSanitizer a flag that is not safe across threads is a reported
// race, and elsewhere the request must still be seen.
TEST(StopSignalPosix, RequestsRaisedOnAnotherThreadReachTheCheckingThread) {
    const StopSignal stop;
    std::thread raiser([] {
        ::pthread_kill(::pthread_self(), SIGUSR1);
        ::pthread_kill(::pthread_self(), SIGTERM);
    });
    bool sync_now = false;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!stop.requested() && std::chrono::steady_clock::now() < deadline) {
        sync_now = stop.take_sync_now() || sync_now;
        std::this_thread::sleep_for(1ms);
    }
    raiser.join();
    sync_now = stop.take_sync_now() || sync_now;
    EXPECT_TRUE(stop.requested());
    EXPECT_TRUE(StopSignal::requested_now());
    EXPECT_TRUE(sync_now);
    // One request to sync now is taken once.
    EXPECT_FALSE(stop.take_sync_now());
}

}  // namespace
}  // namespace qel::cli
