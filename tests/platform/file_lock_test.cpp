#include <qel_sync/platform/file_lock.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "background_process.hpp"
#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/temp_dir.hpp"

namespace qel {
namespace {

using namespace std::chrono_literals;

const std::error_code kBusy = std::make_error_code(std::errc::resource_unavailable_try_again);

class FileLockTest : public ::testing::Test {
  protected:
    std::filesystem::path lock_path(const char* name = "qel-sync.lock") const {
        return dir_.path() / name;
    }

    // True when a fresh FileLock on `path` is refused as busy without waiting.
    static bool is_held(const std::filesystem::path& path) {
        const auto probe = FileLock::acquire(path, 0ms);
        if (probe) {
            return false;
        }
        EXPECT_EQ(probe.error(), kBusy) << probe.error().message();
        return true;
    }

    // A second process that has taken the lock on `path` and holds it until
    // it is killed.
    std::unique_ptr<testing::BackgroundProcess> start_holder(const std::filesystem::path& path) {
        const auto out = dir_.path() / "holder.out";
        const auto err = dir_.path() / "holder.err";
        auto holder = std::make_unique<testing::BackgroundProcess>(
            QEL_FILE_LOCK_HOLDER, std::vector<std::string>{path.string()}, out, err);
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (testing::try_read_bytes(out).value_or("").find("locked") == std::string::npos) {
            if (holder->wait_for_exit(0ms).has_value()) {
                ADD_FAILURE() << "the holder ended: " << testing::try_read_bytes(err).value_or("");
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                ADD_FAILURE() << "the holder never took the lock";
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        return holder;
    }

    testing::UniqueTempDir dir_{"qel-file-lock-"};
};

TEST_F(FileLockTest, SecondLockWaitsThenFailsBusyAndSucceedsOnceTheFirstIsGone) {
    std::optional<Result<FileLock, std::error_code>> first(FileLock::acquire(lock_path(), 0ms));
    ASSERT_TRUE(first->has_value()) << first->error().message();
    EXPECT_TRUE(std::filesystem::is_regular_file(lock_path()));

    const auto started = std::chrono::steady_clock::now();
    const auto second = FileLock::acquire(lock_path(), 300ms);
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), kBusy) << second.error().message();
    // It kept trying for the whole wait instead of giving up at once.
    EXPECT_GE(waited, 280ms);

    first.reset();
    const auto third = FileLock::acquire(lock_path(), 0ms);
    EXPECT_TRUE(third.has_value()) << third.error().message();
    // The file stays: a holder that removed it would let the next one lock a
    // new file while a waiter still has the old one open.
    EXPECT_TRUE(std::filesystem::is_regular_file(lock_path()));
}

TEST_F(FileLockTest, WaiterGetsTheLockWhenTheHolderLetsGoDuringTheWait) {
    auto held =
        std::make_unique<Result<FileLock, std::error_code>>(FileLock::acquire(lock_path(), 0ms));
    ASSERT_TRUE(held->has_value()) << held->error().message();
    std::thread holder([&held] {
        std::this_thread::sleep_for(200ms);
        held.reset();
    });
    const auto waiter = FileLock::acquire(lock_path(), 20s);
    holder.join();
    EXPECT_TRUE(waiter.has_value()) << waiter.error().message();
}

TEST_F(FileLockTest, LocksOnDifferentFilesDoNotExcludeEachOther) {
    const auto one = FileLock::acquire(lock_path("one.lock"), 0ms);
    const auto two = FileLock::acquire(lock_path("two.lock"), 0ms);
    EXPECT_TRUE(one.has_value()) << one.error().message();
    EXPECT_TRUE(two.has_value()) << two.error().message();
}

TEST_F(FileLockTest, LockHeldByAnotherProcessBlocksUntilThatProcessIsKilled) {
    auto holder = start_holder(lock_path());
    ASSERT_FALSE(HasFailure());

    const auto while_held = FileLock::acquire(lock_path(), 200ms);
    ASSERT_FALSE(while_held.has_value());
    EXPECT_EQ(while_held.error(), kBusy) << while_held.error().message();

    // Killed (SIGKILL, TerminateProcess): it releases nothing itself, the
    // system does. Windows may take a moment to, hence the long wait.
    holder.reset();
    const auto after_kill = FileLock::acquire(lock_path(), 20s);
    EXPECT_TRUE(after_kill.has_value()) << after_kill.error().message();
}

// A program started while the lock is held gets no share of it: otherwise a
// git left running would keep the lock after its holder let go or died. Wine
// drops the lock with the handle that took it even when a child inherited a
// copy, so only the POSIX run shows this fault; whether real Windows keeps
// the lock until the inherited copy closes is not shown here.
TEST_F(FileLockTest, ProcessesStartedWhileHoldingDoNotKeepTheLock) {
    std::optional<Result<FileLock, std::error_code>> held(FileLock::acquire(lock_path(), 0ms));
    ASSERT_TRUE(held->has_value()) << held->error().message();
    const auto child = start_holder(lock_path("other.lock"));
    ASSERT_FALSE(HasFailure());
    held.reset();
    EXPECT_FALSE(is_held(lock_path())) << "the child kept the lock";
}

TEST_F(FileLockTest, FileThatCannotBeCreatedIsAnIoErrorNotBusy) {
    const auto path = dir_.path() / "no-such-directory" / "qel-sync.lock";
    const auto started = std::chrono::steady_clock::now();
    const auto lock = FileLock::acquire(path, 5s);
    ASSERT_FALSE(lock.has_value());
    EXPECT_TRUE(lock.error()) << "an error code of 0";
    EXPECT_NE(lock.error(), kBusy) << lock.error().message();
    // Nothing to wait for: the failure comes at once, not after the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
    EXPECT_FALSE(std::filesystem::exists(path.parent_path()));
}

// A moved-from FileLock releases nothing; the lock goes exactly once, with
// the object that holds it last. A double release would show as a lock that
// is free while its holder still lives.
TEST_F(FileLockTest, MovesHandTheLockOnAndReleaseItExactlyOnce) {
    auto acquired = FileLock::acquire(lock_path("a.lock"), 0ms);
    ASSERT_TRUE(acquired.has_value()) << acquired.error().message();
    std::optional<FileLock> moved;
    {
        FileLock source = std::move(*acquired);
        moved.emplace(std::move(source));
    }
    EXPECT_TRUE(is_held(lock_path("a.lock"))) << "moved-from objects released the lock";

    auto other = FileLock::acquire(lock_path("b.lock"), 0ms);
    ASSERT_TRUE(other.has_value()) << other.error().message();
    // Assigning over a holder releases what it held and takes the other lock.
    *other = std::move(*moved);
    EXPECT_FALSE(is_held(lock_path("b.lock"))) << "the overwritten lock was kept";
    EXPECT_TRUE(is_held(lock_path("a.lock")));

    moved.reset();
    EXPECT_TRUE(is_held(lock_path("a.lock"))) << "a moved-from object released the lock";
    {
        const FileLock last = std::move(*other);
        EXPECT_TRUE(is_held(lock_path("a.lock")));
    }
    EXPECT_FALSE(is_held(lock_path("a.lock"))) << "the last holder kept the lock";
}

// Threads of one process exclude each other too: each FileLock has a handle
// of its own.
TEST_F(FileLockTest, ThreadsOfOneProcessTakeTheLockOneAtATime) {
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 10; ++round) {
                const auto lock = FileLock::acquire(lock_path(), 20s);
                if (!lock) {
                    ++failures;
                    continue;
                }
                if (inside.fetch_add(1) != 0) {
                    ++overlaps;
                }
                std::this_thread::sleep_for(2ms);
                inside.fetch_sub(1);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace qel
