// Every way through the runner must give back what it took: descriptors,
// threads, and the child itself (reaped, not left as a zombie).

#include <sys/types.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "fake_git/fake_git_fixture.hpp"
#include "run_git_workload.hpp"

namespace qel {
namespace {

using qel::testing::FakeGitDir;
using qel::testing::run_concurrently;
using qel::testing::run_into_timeouts;
using qel::testing::run_sequentially;

std::size_t entries(const char* dir) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) {
        ++count;
    }
    return count;
}

// True when the process has any child, running or waiting to be reaped.
bool has_children() {
    siginfo_t info{};
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 || errno != ECHILD;
}

struct Snapshot {
    std::size_t descriptors;
    std::size_t threads;
    bool children;
    bool operator==(const Snapshot&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Snapshot& s) {
    return out << "{descriptors " << s.descriptors << ", threads " << s.threads << ", children "
               << s.children << "}";
}

Snapshot take_snapshot() {
    return {entries("/proc/self/fd"), entries("/proc/self/task"), has_children()};
}

// A leak of anything per call shows after a handful of calls; a thousand or
// so, also from several threads at once, catch what goes only now and then
// or only under contention. (Each call starts a process: more calls buy
// little and cost a minute of every test run.)
#ifdef QEL_LEAK_TEST_SANITIZED
// Sanitizers slow every call down, and these lanes run every other test too.
constexpr int kSequentialCalls = 500;
constexpr int kConcurrentCalls = 500;
#else
constexpr int kSequentialCalls = 2'000;
constexpr int kConcurrentCalls = 1'000;
#endif
constexpr int kThreads = 8;
constexpr int kTimeouts = 5;

TEST(RunGitLeaks, SequentialAndConcurrentCallsGiveEverythingBack) {
    FakeGitDir git("");
    // Lets lazily created process-wide state settle.
    run_sequentially(git, 3);
    run_into_timeouts(git, 1);
    const Snapshot before = take_snapshot();
    ASSERT_FALSE(before.children);

    run_sequentially(git, kSequentialCalls);
    run_into_timeouts(git, kTimeouts);
    EXPECT_EQ(take_snapshot(), before);

    run_concurrently(git, kThreads, kConcurrentCalls);
    EXPECT_EQ(take_snapshot(), before);
}

}  // namespace
}  // namespace qel
