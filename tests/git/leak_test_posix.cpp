// Every way through the runner must give back what it took: descriptors,
// threads, and the child itself (reaped, not left as a zombie).

#include <sys/types.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fake_git/fake_git_fixture.hpp"
#include "git/run_git.hpp"

namespace qel {
namespace {

using qel::testing::FakeGitDir;
using qel::testing::PathWithoutGit;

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

// One call down each way out of the runner, the fast ones many times.
void run_every_path(FakeGitDir& git, int repeat) {
    for (int i = 0; i < repeat; ++i) {
        git.set_script("stdout git version 2.99\\n\n");
        ASSERT_TRUE(run_git({"--version"}, std::nullopt, Duration::from_secs(60)).has_value());
        git.set_script("echo-stdin\nstderr fatal: x\\n\nexit 128\n");
        ASSERT_FALSE(run_git({"fetch"}, "some input", Duration::from_secs(60)).has_value());
    }
    git.set_script("grandchild 60000\nsleep 60000\n");
    ASSERT_FALSE(run_git({"fetch"}, "input", Duration{0, 50'000'000}).has_value());
}

TEST(RunGitLeaks, SequentialAndConcurrentCallsGiveEverythingBack) {
    FakeGitDir git("");
    run_every_path(git, 1);  // lets lazily created process-wide state settle
    const Snapshot before = take_snapshot();
    ASSERT_FALSE(before.children);

    git.set_script("stdout git version 2.99\\n\n");
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(run_git({"--version"}, std::nullopt, Duration::from_secs(60)).has_value());
    }
    run_every_path(git, 5);
    {
        PathWithoutGit no_git;
        for (int i = 0; i < 10; ++i) {
            ASSERT_FALSE(run_git({"--version"}, std::nullopt, Duration::from_secs(60)).has_value());
        }
    }
    EXPECT_EQ(take_snapshot(), before);

    git.set_script("echo-stdin\n");
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 10; ++i) {
                const std::string input = std::to_string(t * 1000 + i);
                const GitResult result = run_git({"cat-file"}, input, Duration::from_secs(60));
                failures[t] += !result.has_value() || result.value() != input;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(8, 0));
    EXPECT_EQ(take_snapshot(), before);
}

}  // namespace
}  // namespace qel
