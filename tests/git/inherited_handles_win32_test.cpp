// git must inherit only its three standard handles: a handle of ours that
// happens to be inheritable (another library's, or another thread's pipe for
// its own git) would otherwise stay open for as long as our git runs.

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <chrono>
#include <thread>

#include <qel_sync/git/run_git.hpp>

#include "fake_git/fake_git_fixture.hpp"
#include "sync_fixtures/test_lock.hpp"

namespace qel {
namespace {

TEST(InheritedHandles, GitDoesNotInheritOtherInheritableHandles) {
    const testing::TestLock lock;
    const testing::FakeGitDir git("pid-to git.pid\nsleep 3000\n");

    SECURITY_ATTRIBUTES inheritable{};
    inheritable.nLength = sizeof(inheritable);
    inheritable.bInheritHandle = TRUE;
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inheritable, 0));

    std::thread runner([] { (void)run_git({"fetch"}, std::nullopt, Duration::from_secs(30)); });
    // Once git has written its id, it is running and has inherited whatever
    // it was going to inherit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!git.has_file("git.pid") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool git_started = git.has_file("git.pid");

    // With our write end closed, the pipe has no writer left unless git holds
    // a copy of it.
    CloseHandle(write_end);
    const BOOL peeked = PeekNamedPipe(read_end, nullptr, 0, nullptr, nullptr, nullptr);
    const DWORD peek_error = GetLastError();
    runner.join();
    CloseHandle(read_end);

    ASSERT_TRUE(git_started);
    EXPECT_FALSE(peeked);
    EXPECT_EQ(peek_error, static_cast<DWORD>(ERROR_BROKEN_PIPE));
}

}  // namespace
}  // namespace qel
