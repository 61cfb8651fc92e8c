#pragma once

// Calls down every way out of the runner, for the leak tests: whatever the
// platform counts (descriptors, handles, threads, children) must be back
// where it was after any number of them.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <qel_sync/git/run_git.hpp>

#include "fake_git/fake_git_fixture.hpp"

namespace qel::testing {

// `calls` calls one after the other, a third down each quick way out: git
// succeeds, git fails after reading its input, git is not found.
inline void run_sequentially(FakeGitDir& git, int calls) {
    const int each = calls / 3;
    git.set_script("stdout git version 2.99\\n\n");
    for (int i = 0; i < calls - 2 * each; ++i) {
        ASSERT_TRUE(run_git({"--version"}, std::nullopt, Duration::from_secs(60)).has_value());
    }
    git.set_script("echo-stdin\nstderr fatal: x\\n\nexit 128\n");
    for (int i = 0; i < each; ++i) {
        ASSERT_FALSE(run_git({"fetch"}, "some input", Duration::from_secs(60)).has_value());
    }
    const PathWithoutGit no_git;
    for (int i = 0; i < each; ++i) {
        ASSERT_FALSE(run_git({"--version"}, std::nullopt, Duration::from_secs(60)).has_value());
    }
}

// Calls that run out of time while git and a grandchild hold the pipes and
// git's input is unread. Each waits for its limit, so callers make few.
inline void run_into_timeouts(FakeGitDir& git, int calls) {
    git.set_script("grandchild 60000\nsleep 60000\n");
    for (int i = 0; i < calls; ++i) {
        ASSERT_FALSE(run_git({"fetch"}, "input", Duration{0, 50'000'000}).has_value());
    }
}

// `calls` calls spread evenly over `threads` threads running at once, each
// call echoing an input of its own.
inline void run_concurrently(FakeGitDir& git, int threads, int calls) {
    git.set_script("echo-stdin\n");
    std::vector<std::thread> workers;
    std::vector<int> failures(static_cast<std::size_t>(threads), 0);
    for (int t = 0; t < threads; ++t) {
        const int share = calls / threads + (t < calls % threads ? 1 : 0);
        workers.emplace_back([t, share, &failures] {
            for (int i = 0; i < share; ++i) {
                const std::string input = std::to_string(t) + ":" + std::to_string(i);
                const GitResult result = run_git({"cat-file"}, input, Duration::from_secs(60));
                failures[static_cast<std::size_t>(t)] +=
                    !result.has_value() || result.value() != input;
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(failures, std::vector<int>(static_cast<std::size_t>(threads), 0));
}

}  // namespace qel::testing
