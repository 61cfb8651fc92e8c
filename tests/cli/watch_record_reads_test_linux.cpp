// A failed watch round reads the settings file no more than the pull it
// runs: the library's Record step reads and replaces it, and its report
// says what it wrote (the retry time, whether the save succeeded), so the
// tool does not look again. (It looked once more for those, and before that
// four times more: for the wait, whether the remote was gone, the line, the
// retry time.) Counted as opens of the file, which inotify reports as they
// happen; the pull's own count comes from the library itself, so that the
// test holds whatever the Record step needs. Linux only (inotify).

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include <qel_sync/sync/pull.hpp>
#include <qel_sync/tamber/settings_store.hpp>

#include "background_process.hpp"
#include "sync_fixtures/fixture_test.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "tool_test_support.hpp"

namespace qel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Counts the opens of files in one directory.
class OpenCounter {
  public:
    explicit OpenCounter(const fs::path& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(fd_, 0) << "inotify_init1: errno " << errno;
        // With the closes, no two events in a row are alike: inotify merges
        // an event into the one before it when they are.
        EXPECT_GE(inotify_add_watch(fd_, dir.c_str(), IN_OPEN | IN_CLOSE), 0)
            << "inotify_add_watch: errno " << errno;
    }
    ~OpenCounter() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    OpenCounter(const OpenCounter&) = delete;
    OpenCounter& operator=(const OpenCounter&) = delete;

    // The opens of `name` since the last call.
    std::size_t take(std::string_view name) {
        std::size_t count = 0;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0) {
                EXPECT_TRUE(got < 0 && errno == EAGAIN) << "read: errno " << errno;
                return count;
            }
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                EXPECT_EQ(event->mask & IN_Q_OVERFLOW, 0u);
                if ((event->mask & IN_OPEN) != 0 && event->len > 0 &&
                    std::string_view(event->name) == name) {
                    ++count;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

  private:
    int fd_;
};

TEST(ToolWatchRecordReads, AFailedRoundReadsTheSettingsFileNoMoreThanItsPull) {
    if (!git_available()) {
        GTEST_SKIP() << "git cannot be run here";
    }
    run_fixture_test([] {
        const TemporaryHome home;
        const BehindRepos repos;
        // origin a path that is not there: every pull fails at the fetch.
        git_ok(repos.worktree(), {"remote", "set-url", "origin", (repos.root() / "gone").string()});
        // A record to start from, as after any earlier failure.
        ASSERT_EQ(run_tool({"pull", "-C", repos.worktree_arg()}).exit_code, 1u);

        OpenCounter opens(home.home());
        PullBranchOptions options;
        options.home = home.home();
        ASSERT_FALSE(pull_branch(repos.branch(), repos.worktree(), options).result.has_value());
        const std::size_t pull = opens.take("settings.json");
        EXPECT_GE(pull, 1u) << "the pull records its failure";

        // Each watch starts at once, whatever it makes of a retry time.
        const auto start_at_once = [&] {
            SyncSettings record = load_sync_settings();
            record.next_retry_after_ts.reset();
            ASSERT_TRUE(save_sync_settings(record));
            (void)opens.take("settings.json");
        };
        start_at_once();
        // One failed round, and the watch stops (--max-failures 1).
        const ChildOutput single =
            run_tool({"watch", "-C", repos.worktree_arg(), "--every", "1h", "--max-failures", "1"});
        EXPECT_EQ(single.exit_code, 1u) << single.err;
        const std::size_t one = opens.take("settings.json");
        start_at_once();
        // Three: sync-now starts the next one each time, whatever the wait.
        const fs::path err = repos.root() / "watch.err";
        BackgroundProcess watch(
            tool_program(),
            {"watch", "-C", repos.worktree_arg(), "--every", "1h", "--max-failures", "3"},
            repos.root() / "watch.out", err);
        for (std::size_t failed = 1; failed < 3; ++failed) {
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            while (lines_of(read_bytes(err)).size() < failed &&
                   std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(10ms);
            }
            ASSERT_EQ(lines_of(read_bytes(err)).size(), failed) << read_bytes(err);
            EXPECT_EQ(run_tool({"sync-now"}).exit_code, 0u);
        }
        const std::optional<std::uint32_t> code = watch.wait_for_exit(60s);
        ASSERT_TRUE(code.has_value()) << read_bytes(err);
        EXPECT_EQ(*code, 1u) << read_bytes(err);
        const std::size_t three = opens.take("settings.json");
        // The start of a watch reads it too; two rounds more, two pulls more.
        EXPECT_EQ(three - one, 2 * pull) << "one round: " << one << ", three: " << three;
    });
}

}  // namespace
}  // namespace qel::testing
