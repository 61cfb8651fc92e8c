// On Windows a git stopped at the time limit is terminated and cannot
// remove its index.lock. The pull removes a lock that git left (created
// while that git ran, open in no process) before anything else runs, and
// leaves every other lock alone. The fake git stands in for a git holding
// the lock: it writes the file, then sleeps past the limit.

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <variant>

#include <gtest/gtest.h>
#include <windows.h>

#include <qel_sync/sync/pull.hpp>

#include "fake_git/fake_git_fixture.hpp"
#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/native_text.hpp"
#include "sync_fixtures/temp_dir.hpp"
#include "sync_fixtures/temporary_home.hpp"

namespace qel {
namespace {

namespace fs = std::filesystem;
using testing::FakeGitDir;
using testing::write_bytes;

class PullIndexLockWin32 : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(git_dir() / "refs");
        fs::create_directories(git_dir() / "objects");
        write_bytes(git_dir() / "HEAD", "ref: refs/heads/main\n");
    }

    fs::path worktree() const { return dir_.path() / "wt"; }
    fs::path git_dir() const { return worktree() / ".git"; }
    fs::path index_lock() const { return git_dir() / "index.lock"; }

    // Every git of the pull writes index.lock and then sleeps well past the
    // pull's limit of one second.
    PullReport pull_with_a_git_holding_the_lock() {
        const FakeGitDir git("args-to " + testing::path_to_utf8(index_lock()) + "\nsleep 30000\n");
        PullBranchOptions options;
        options.step_limit = Duration::from_secs(1);
        return pull_branch("main", worktree(), options);
    }

    testing::TemporaryHome home_;
    testing::UniqueTempDir dir_{"qel-pull-lock-"};
};

TEST_F(PullIndexLockWin32, ALockLeftByAGitStoppedAtTheLimitIsRemoved) {
    const PullReport report = pull_with_a_git_holding_the_lock();
    ASSERT_FALSE(report.result);
    EXPECT_TRUE(std::holds_alternative<Timeout>(report.result.error()));
    EXPECT_FALSE(fs::exists(index_lock())) << "the stopped git's lock stayed behind";
}

// A lock that was there before the pull began is someone else's (a git
// that a person runs, or one that died earlier): it stays, even though the
// pull's own git was stopped at the limit.
TEST_F(PullIndexLockWin32, ALockOlderThanTheStoppedGitStays) {
    write_bytes(index_lock(), "someone else's");
    // Older than the pull's git by more than the clock slack the rule
    // allows. (The creation time is not set back with SetFileTime: Wine
    // keeps no creation time of its own on Linux and ignores that.)
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // This git leaves the lock alone, as a real one would find it taken.
    const FakeGitDir git("sleep 30000\n");
    PullBranchOptions options;
    options.step_limit = Duration::from_secs(1);
    const PullReport report = pull_branch("main", worktree(), options);
    ASSERT_FALSE(report.result);
    EXPECT_TRUE(std::holds_alternative<Timeout>(report.result.error()));
    EXPECT_TRUE(fs::exists(index_lock())) << "a lock older than the stopped git was removed";
}

// A lock that a process still has open is held: a git a person started
// while the pull's git ran keeps its lock open, so it is never removed.
TEST_F(PullIndexLockWin32, ALockStillOpenInAnotherProcessStays) {
    const PullReport report = [&] {
        // The fake git writes the lock; the test keeps it open from the
        // moment it appears, as the person's git would.
        HANDLE held = INVALID_HANDLE_VALUE;
        std::thread holder([&] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (held == INVALID_HANDLE_VALUE && std::chrono::steady_clock::now() < until) {
                // Sharing everything, deletion included (as a git may):
                // only the rule's own refusal to share can keep it.
                held = CreateFileW(index_lock().c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
                Sleep(10);
            }
        });
        PullReport pulled = pull_with_a_git_holding_the_lock();
        holder.join();
        EXPECT_NE(held, INVALID_HANDLE_VALUE) << "the lock never appeared";
        // Checked once the holder let go: a file marked for deletion while
        // open goes only with the last handle.
        if (held != INVALID_HANDLE_VALUE) {
            CloseHandle(held);
        }
        EXPECT_TRUE(fs::exists(index_lock())) << "a lock held open was removed";
        return pulled;
    }();
    ASSERT_FALSE(report.result);
    EXPECT_TRUE(std::holds_alternative<Timeout>(report.result.error()));
}

}  // namespace
}  // namespace qel
