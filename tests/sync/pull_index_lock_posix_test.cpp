// A pull whose git is stopped at the time limit while it holds index.lock:
// git is asked to stop first (SIGTERM to its group) and removes its lock on
// the way out, so nothing is left to block the next pull. A smudge filter
// that sleeps keeps the rebase's checkout, and so the lock, past the limit.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <variant>

#include <gtest/gtest.h>

#include <qel_sync/sync/pull.hpp>

#include "sync_fixtures/git_fixtures.hpp"
#include "sync_fixtures/temp_dir.hpp"
#include "sync_fixtures/temporary_home.hpp"

namespace qel {
namespace {

namespace fs = std::filesystem;

TEST(PullIndexLock, AGitStoppedAtTheLimitLeavesNoLockAndTheNextPullSucceeds) {
    const testing::TemporaryHome home;
    const testing::UniqueTempDir dir("qel-pull-lock-");
    const fs::path remote = dir.path() / "remote.git";
    const fs::path a = dir.path() / "a";
    const fs::path b = dir.path() / "b";
    testing::init_bare_remote(remote);
    testing::clone_repo(remote, a);
    testing::commit_file(a, "a.txt", "a\n", "a");
    testing::git_ok(a, {"push", "origin", "HEAD"});
    testing::clone_repo(remote, b);
    testing::commit_file(b, "one.slow", "one\n", "a slow file");
    testing::git_ok(b, {"push", "origin", "HEAD"});

    // Only a has the filter, so only its checkout is slow.
    fs::create_directories(a / ".git" / "info");
    testing::git_ok(a, {"config", "filter.slow.smudge", "sleep 30; cat"});
    testing::git_ok(a, {"config", "filter.slow.clean", "cat"});
    {
        std::ofstream attributes(a / ".git" / "info" / "attributes");
        attributes << "*.slow filter=slow\n";
    }
    const std::string branch = testing::current_branch(a);
    PullBranchOptions options;
    options.step_limit = Duration::from_secs(2);
    const auto started = std::chrono::steady_clock::now();
    const PullReport stopped = pull_branch(branch, a, options);
    ASSERT_FALSE(stopped.result);
    EXPECT_EQ(stopped.result.error(), GitError{Timeout{}});
    EXPECT_EQ(stopped.failed_step, PullStep::Rebase);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20))
        << "the sleeping filter was waited for";
    EXPECT_FALSE(fs::exists(a / ".git" / "index.lock"));

    testing::git_ok(a, {"config", "filter.slow.smudge", "cat"});
    const PullReport next = pull_branch(branch, a, options);
    ASSERT_TRUE(next.result) << to_string(next.result.error());
    EXPECT_EQ(testing::read_text_normalized(a / "one.slow"), "one\n");
    EXPECT_FALSE(fs::exists(a / ".git" / "index.lock"));
}

}  // namespace
}  // namespace qel
