// A pull whose git is stopped at the time limit while it holds index.lock:
// git is asked to stop first (SIGTERM to its group) and removes its lock on
// the way out, so nothing is left to block the next pull. A smudge filter
// that sleeps keeps the rebase's checkout, and so the lock, past the limit.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include <qel_sync/sync/pull.hpp>

#include "sync_fixtures/file_bytes.hpp"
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

// The in-place fast-forward of a pull that is to put local changes back,
// stopped at the limit in a slow checkout (git-lfs on a slow link): the
// pull ends there, in one limit, with nothing stashed, the user's changes
// where they were and the file the stopped merge had written gone again,
// so that the next pull, once the filter is quick, stashes nothing of
// origin's as the user's.
TEST(PullIndexLock, AStoppedInPlaceFastForwardStashesNothingAndTakesNoSecondLimit) {
    const testing::TemporaryHome home;
    const testing::UniqueTempDir dir("qel-pull-ff-");
    const fs::path remote = dir.path() / "remote.git";
    const fs::path a = dir.path() / "a";
    const fs::path b = dir.path() / "b";
    testing::init_bare_remote(remote);
    testing::clone_repo(remote, a);
    testing::commit_file(a, "mine.txt", "one\n", "a");
    testing::commit_file(a, "changed.txt", "before\n", "a file origin changes");
    testing::git_ok(a, {"push", "origin", "HEAD"});
    testing::clone_repo(remote, b);
    // Checked out in index order: "added.txt" and "changed.txt" are
    // written, then the slow file holds the checkout up.
    testing::commit_file(b, "added.txt", "origin's\n", "a quick file");
    testing::commit_file(b, "changed.txt", "after\n", "a quick change");
    testing::commit_file(b, "one.slow", "one\n", "a slow file");
    testing::git_ok(b, {"push", "origin", "HEAD"});

    testing::git_ok(a, {"config", "filter.slow.smudge", "sleep 30; cat"});
    testing::git_ok(a, {"config", "filter.slow.clean", "cat"});
    {
        std::ofstream attributes(a / ".gitattributes");
        attributes << "*.slow filter=slow\n";
    }
    testing::write_bytes(a / "mine.txt", "two\n");
    const std::string head = testing::git_stdout(a, {"rev-parse", "HEAD"});
    const std::string branch = testing::current_branch(a);
    PullBranchOptions options;
    options.step_limit = Duration::from_secs(3);
    options.keep_local_changes_in_place = true;
    options.restore_local_changes = true;
    std::vector<std::string> steps;
    options.on_step = [&steps](PullStep step, std::chrono::nanoseconds) {
        steps.emplace_back(step_name(step));
    };
    const auto started = std::chrono::steady_clock::now();
    const PullReport stopped = pull_branch(branch, a, options);
    ASSERT_FALSE(stopped.result);
    EXPECT_EQ(stopped.result.error(), GitError{Timeout{}});
    EXPECT_EQ(stopped.failed_step, PullStep::Rebase);
    EXPECT_TRUE(stopped.fast_forward_stopped);
    EXPECT_FALSE(stopped.stash_commit);
    // One limit: no stash and no rebase after the stopped merge, which
    // would meet the filter again and take a second (the steps tell it
    // apart from a slow machine; the bound only keeps a hang from passing).
    EXPECT_EQ(steps, (std::vector<std::string>{"checks", "lock", "recovery", "fetch", "rebase",
                                               "record"}));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(testing::git_stdout(a, {"stash", "list"}), "");
    EXPECT_EQ(testing::git_stdout(a, {"rev-parse", "HEAD"}), head);
    EXPECT_EQ(testing::read_bytes(a / "mine.txt"), "two\n");
    EXPECT_FALSE(fs::exists(a / "added.txt")) << "what the stopped merge wrote is left";
    EXPECT_EQ(testing::read_text_normalized(a / "changed.txt"), "before\n")
        << "what the stopped merge wrote is left";
    EXPECT_FALSE(fs::exists(a / "one.slow"));
    // The user's change alone, as before the pull.
    EXPECT_EQ(testing::git_stdout(a, {"status", "--porcelain"}), "M mine.txt\n?? .gitattributes");

    testing::git_ok(a, {"config", "filter.slow.smudge", "cat"});
    const PullReport next = pull_branch(branch, a, options);
    ASSERT_TRUE(next.result) << to_string(next.result.error());
    EXPECT_EQ(testing::read_bytes(a / "mine.txt"), "two\n");
    EXPECT_EQ(testing::read_text_normalized(a / "added.txt"), "origin's\n");
    EXPECT_EQ(testing::read_text_normalized(a / "changed.txt"), "after\n");
    EXPECT_EQ(testing::read_text_normalized(a / "one.slow"), "one\n");
    EXPECT_EQ(testing::git_stdout(a, {"stash", "list"}), "");
    EXPECT_EQ(testing::git_stdout(a, {"status", "--porcelain"}), "M mine.txt\n?? .gitattributes");
}

}  // namespace
}  // namespace qel
