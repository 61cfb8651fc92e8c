// git must not outlive the program that started it: a caller killed in the
// middle of a call (SIGKILL, a crash) leaves no watchdog behind to end git,
// so the system has to.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>

#include "caller_process.hpp"
#include "fake_git/fake_git_fixture.hpp"

namespace qel {
namespace {

using qel::testing::CallerProcess;
using qel::testing::FakeGitDir;
using qel::testing::process_gone_within;
using namespace std::chrono_literals;

// On Windows git runs in a job that kills everything in it when the caller's
// handle closes, as it does when the caller dies. On Linux the kernel sends
// SIGKILL to git alone when its parent dies; what git started is out of its
// reach and has to notice git's end by itself (its pipes to git close), which
// a child that only sleeps, like this one, never does.
#ifdef _WIN32
constexpr bool kGitsChildrenEndWithTheCaller = true;
#else
constexpr bool kGitsChildrenEndWithTheCaller = false;
#endif

// Starting processes can take seconds under Wine on a busy machine.
constexpr auto kStartupBound = 60s;
constexpr auto kEndBound = 10s;

std::optional<std::uint32_t> wait_for_pid(const FakeGitDir& git, std::string_view name,
                                          const CallerProcess& caller) {
    const auto until = std::chrono::steady_clock::now() + kStartupBound;
    while (caller.started() && std::chrono::steady_clock::now() < until) {
        if (const std::optional<std::uint32_t> pid = git.recorded_pid(name)) {
            return pid;
        }
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

TEST(RunGitCallerDeath, GitEndsWithTheCallerThatWasKilledMidCall) {
    // The grandchild first, so that both ids are on disk once git's is.
    FakeGitDir git("grandchild 60000\npid-to git.pid\nsleep 60000\n");
    CallerProcess caller(QEL_RUN_GIT_CALLER);
    const std::optional<std::uint32_t> git_pid = wait_for_pid(git, "git.pid", caller);
    ASSERT_TRUE(git_pid.has_value()) << "git never started";
    const std::optional<std::uint32_t> grandchild = git.grandchild_pid();
    ASSERT_TRUE(grandchild.has_value());
    ASSERT_FALSE(qel::testing::process_is_gone(*git_pid)) << "git ended before its caller";

    caller.kill();

    EXPECT_TRUE(process_gone_within(*git_pid, kEndBound)) << "git outlived its caller";
    if (kGitsChildrenEndWithTheCaller) {
        EXPECT_TRUE(process_gone_within(*grandchild, kEndBound)) << "git's child outlived it";
    } else {
        git.end_if_running_here(*grandchild);
    }
}

}  // namespace
}  // namespace qel
