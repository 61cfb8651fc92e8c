// One pull of a working copy at a time: a pull that finds the working
// copy's pull lock held waits, then fails having changed and recorded
// nothing; linked worktrees of one repository lock apart. Several
// processes pulling one clone at once, with pushes arriving, never leave
// it detached or in the middle of a rebase.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <qel_sync/platform/file_lock.hpp>
#include <qel_sync/sync/pull.hpp>

#include "background_process.hpp"
#include "pull_git_repos.hpp"
#include "pull_result.hpp"
#include "sync/pull_lock.hpp"
#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "sync_fixtures/native_text.hpp"

namespace qel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::entry_exists;
using testing::git_ok;
using testing::git_stdout;
using testing::nonzero_stderr;
using testing::path_to_utf8;

using PullLock = testing::PullBranchGit;

TEST_F(PullLock, HeldLockFailsThePullAfterAWaitChangingNothing) {
    make_repos();
    push_from_seeder(branch_, "seed.txt", "seed v2\n");
    testing::write_bytes(worktree() / "notes.txt", "untracked notes\n");
    const std::string refs_before =
        git_stdout(worktree(), {"for-each-ref", "--format=%(objectname) %(refname)"});
    auto held = FileLock::acquire(worktree() / ".git" / "qel-sync-pull.lock", 0ms);
    ASSERT_TRUE(held) << held.error().message();

    const auto start = std::chrono::steady_clock::now();
    const PullReport report = pull_branch(branch_, worktree(), PullBranchOptions{});
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(nonzero_stderr(report.result),
              "fatal: another pull of " + path_to_utf8(worktree()) + " is running\n");
    EXPECT_EQ(report.failed_step, PullStep::Lock);
    EXPECT_GE(waited, 4500ms);
    EXPECT_EQ(git_stdout(worktree(), {"for-each-ref", "--format=%(objectname) %(refname)"}),
              refs_before);
    EXPECT_EQ(testing::read_text_normalized(worktree() / "notes.txt"), "untracked notes\n");
    EXPECT_FALSE(home_.has_settings_file());
}

TEST_F(PullLock, LinkedWorktreesLockApart) {
    make_repos();
    git_ok(seeder(), {"checkout", "-q", "-b", "side"});
    push_from_seeder("side", "side.txt", "side\n");
    const fs::path linked = dir_.path() / "linked";
    git_ok(worktree(), {"fetch", "-q", "origin"});
    git_ok(worktree(),
           {"worktree", "add", "-q", "-b", "side", path_to_utf8(linked), "origin/side"});
    auto held = FileLock::acquire(worktree() / ".git" / "qel-sync-pull.lock", 0ms);
    ASSERT_TRUE(held) << held.error().message();

    const PullReport report = pull_branch("side", linked, PullBranchOptions{});
    EXPECT_TRUE(report.result) << to_string(report.result.error());
}

// Three processes pull one clone in a loop for a few seconds while the
// seeder pushes; every pull succeeds or finds the lock held, and the clone
// ends on its branch with no rebase left in it.
TEST_F(PullLock, ConcurrentPullsNeverWedgeTheClone) {
    make_repos();
    constexpr int kPullers = 3;
    const std::string seconds = "3";
    std::vector<std::unique_ptr<testing::BackgroundProcess>> pullers;
    for (int i = 0; i < kPullers; ++i) {
        const fs::path out = dir_.path() / ("puller" + std::to_string(i) + ".out");
        pullers.push_back(std::make_unique<testing::BackgroundProcess>(
            QEL_PULL_LOOP, std::vector<std::string>{branch_, path_to_utf8(worktree()), seconds},
            out, dir_.path() / ("puller" + std::to_string(i) + ".err")));
    }
    int pushes = 0;
    const auto push_until = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < push_until) {
        push_from_seeder(branch_, "seed.txt", "seed v" + std::to_string(++pushes) + "\n");
        std::this_thread::sleep_for(100ms);
    }

    std::size_t succeeded = 0;
    for (int i = 0; i < kPullers; ++i) {
        EXPECT_EQ(pullers[static_cast<std::size_t>(i)]->wait_for_exit(120s), 0u);
        const fs::path out = dir_.path() / ("puller" + std::to_string(i) + ".out");
        std::istringstream lines(testing::try_read_bytes(out).value_or(""));
        for (std::string line; std::getline(lines, line);) {
            // Standard output in text mode on Windows ends lines with CR LF.
            if (line.ends_with('\r')) {
                line.pop_back();
            }
            if (line == "ok") {
                ++succeeded;
            } else {
                EXPECT_TRUE(line.starts_with("failed lock: Nonzero")) << line;
            }
        }
    }
    EXPECT_GT(succeeded, 0u);
    EXPECT_FALSE(entry_exists(worktree() / ".git" / "rebase-merge"));
    EXPECT_FALSE(entry_exists(worktree() / ".git" / "rebase-apply"));
    EXPECT_EQ(git_stdout(worktree(), {"symbolic-ref", "HEAD"}), "refs/heads/" + branch_);

    const PullReport last = pull_branch(branch_, worktree(), PullBranchOptions{});
    ASSERT_TRUE(last.result) << to_string(last.result.error());
    EXPECT_EQ(last.head_after, git_stdout(remote(), {"rev-parse", "refs/heads/" + branch_}));
}

}  // namespace
}  // namespace qel
