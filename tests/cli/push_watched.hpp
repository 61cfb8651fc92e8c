#pragma once

// A `watch --push` run in the background on a working copy one commit
// behind its remote, for the watch tests that drive the tool as a user
// would: start it, write files, look at origin and at what the watch said.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "background_process.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "tool_test_support.hpp"

namespace qel::testing {

inline constexpr std::chrono::seconds kPatience{60};

// Polls `condition` until it holds or `limit` is over; the last look decides.
template <typename Condition>
bool wait_until(const Condition& condition, std::chrono::milliseconds limit = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// git run as the user of a watched working copy runs it (an idempotent
// command: a try refused half-way is made again): a watch's own git
// (its `git status` after a round) may hold the index lock for a moment,
// which the user's git refuses; the user tries again, and so does this,
// before git_ok judges the last try.
inline void user_git_ok(const std::filesystem::path& dir, const std::vector<std::string>& args) {
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < give_up) {
        const CapturedOutput tried = git_output(dir, args);
        // Done once it succeeds: a second run could meet the lock of the
        // round that this one's change started.
        if (tried.success()) {
            return;
        }
        if (tried.err.find(".lock': File exists") == std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    git_ok(dir, args);
}

// The watch runs with `extra` options added, after `prepare` has had the
// repositories; the first sync (at once) catches up with origin.
struct PushWatched {
    explicit PushWatched(std::vector<std::string> extra, std::string every = "1h",
                         std::string settle = "1s",
                         const std::function<void(const BehindRepos&)>& prepare = {}) {
        if (prepare) {
            prepare(repos);
        }
        std::vector<std::string> args{"watch",   "--push", "-C",       repos.worktree_arg(),
                                      "--every", every,    "--settle", settle};
        args.insert(args.end(), extra.begin(), extra.end());
        watch = std::make_unique<BackgroundProcess>(tool_program(), args, out, err);
    }
    ~PushWatched() {
        if (watch) {
            watch->request_stop();
            watch->wait_for_exit(kPatience);
        }
    }
    PushWatched(const PushWatched&) = delete;
    PushWatched& operator=(const PushWatched&) = delete;

    std::size_t out_lines() const { return lines_of(read_bytes(out)).size(); }
    std::size_t err_lines() const { return lines_of(read_bytes(err)).size(); }
    // Waits for the first sync's line.
    void wait_started() const {
        ASSERT_TRUE(wait_until([&] { return out_lines() >= 1; })) << read_bytes(err);
    }
    bool origin_has(const std::string& path) const {
        return git_output(repos.remote(), {"cat-file", "-e", repos.branch() + ":" + path})
            .success();
    }
    std::string origin_file(const std::string& path) const {
        return git_stdout(repos.remote(), {"show", repos.branch() + ":" + path});
    }
    std::size_t origin_commits() const {
        return std::stoul(git_stdout(repos.remote(), {"rev-list", "--count", repos.branch()}));
    }
    std::string origin_tip() const {
        return git_stdout(repos.remote(), {"rev-parse", repos.branch()});
    }
    void stop_and_expect_clean_exit() {
        watch->request_stop();
        const auto code = watch->wait_for_exit(kPatience);
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, 0u) << read_bytes(err);
        EXPECT_EQ(watch->live_descendants(), std::vector<std::uint32_t>{});
        watch.reset();
    }

    const TemporaryHome home;
    const BehindRepos repos;
    const std::filesystem::path out = repos.root() / "watch.out";
    const std::filesystem::path err = repos.root() / "watch.err";
    std::unique_ptr<BackgroundProcess> watch;
};

}  // namespace qel::testing
