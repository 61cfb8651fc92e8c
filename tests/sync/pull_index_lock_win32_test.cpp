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
    // The creation time is set back, so that no clock granularity can put
    // it inside the stopped git's run.
    {
        HANDLE file = CreateFileW(index_lock().c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
        SYSTEMTIME an_hour_ago{};
        GetSystemTime(&an_hour_ago);
        FILETIME created{};
        SystemTimeToFileTime(&an_hour_ago, &created);
        ULARGE_INTEGER value{};
        value.LowPart = created.dwLowDateTime;
        value.HighPart = created.dwHighDateTime;
        value.QuadPart -= 36000000000ULL;  // one hour in 100 ns intervals
        created.dwLowDateTime = value.LowPart;
        created.dwHighDateTime = value.HighPart;
        const BOOL set = SetFileTime(file, &created, nullptr, nullptr);
        CloseHandle(file);
        ASSERT_TRUE(set) << GetLastError();
    }
    const PullReport report = pull_with_a_git_holding_the_lock();
    ASSERT_FALSE(report.result);
    EXPECT_TRUE(std::holds_alternative<Timeout>(report.result.error()));
    EXPECT_TRUE(fs::exists(index_lock()));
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
                held = CreateFileW(index_lock().c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                   nullptr);
                Sleep(10);
            }
        });
        PullReport pulled = pull_with_a_git_holding_the_lock();
        holder.join();
        EXPECT_NE(held, INVALID_HANDLE_VALUE) << "the lock never appeared";
        const bool stayed = fs::exists(index_lock());
        if (held != INVALID_HANDLE_VALUE) {
            CloseHandle(held);
        }
        EXPECT_TRUE(stayed) << "a lock held open was removed";
        return pulled;
    }();
    ASSERT_FALSE(report.result);
    EXPECT_TRUE(std::holds_alternative<Timeout>(report.result.error()));
}

}  // namespace
}  // namespace qel
