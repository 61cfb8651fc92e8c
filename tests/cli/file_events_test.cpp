// The file-event component on its own: paths relative to the root, '/'
// between components, each once per take(), nothing from inside .git, new
// folders followed with the files already in them, renamed folders kept.
//
// Runs on Windows under Wine too. Wine implements ReadDirectoryChangesW
// with inotify on the Unix side; what it cannot show is Windows' own buffer
// overflow (an empty completion) and Windows' exact event order, so the
// test asserts only the paths that must appear, never their number of
// events or their order.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "watch/file_events.hpp"
#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/temp_dir.hpp"

namespace qel::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qel::testing::UniqueTempDir;
using qel::testing::write_bytes;

// Collects what the events report until every path of `wanted` was seen
// or the patience ran out; returns everything seen.
std::set<std::string> collect(FileEvents& events, const std::set<std::string>& wanted) {
    std::set<std::string> seen;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        for (std::string& path : events.take().paths) {
            seen.insert(std::move(path));
        }
        if (std::includes(seen.begin(), seen.end(), wanted.begin(), wanted.end())) {
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    return seen;
}

TEST(FileEvents, ReportsChangedPathsInNewAndRenamedFoldersButNothingInGit) {
    const UniqueTempDir root("qel-file-events-");
    fs::create_directories(root.path() / ".git" / "refs");
    fs::create_directories(root.path() / "old");
    std::atomic<int> wakes{0};
    auto started = FileEvents::start(root.path(), [&] { ++wakes; }, {});
    ASSERT_TRUE(started) << started.error();
    FileEvents& events = **started;

    write_bytes(root.path() / "top.md", "1");
    write_bytes(root.path() / ".git" / "index", "x");
    write_bytes(root.path() / ".git" / "refs" / "head", "x");
    fs::create_directories(root.path() / "new" / "deeper");
    write_bytes(root.path() / "new" / "deeper" / "at-once.md", "2");
    std::set<std::string> seen = collect(events, {"top.md", "new/deeper/at-once.md"});
    EXPECT_TRUE(seen.contains("top.md"));
    EXPECT_TRUE(seen.contains("new/deeper/at-once.md"));
    for (const std::string& path : seen) {
        EXPECT_FALSE(path.starts_with(".git")) << path;
    }
    EXPECT_GT(wakes.load(), 0);

    fs::rename(root.path() / "old", root.path() / "moved");
    std::this_thread::sleep_for(200ms);
    events.take();
    write_bytes(root.path() / "moved" / "inside.md", "3");
#ifdef _WIN32
    // Wine reports a change inside a folder renamed after the watch began
    // under the folder's old name (its inotify emulation keeps the path it
    // first watched); Windows reports the current one. A sync needs only
    // some path, so here the change must be reported at all, under either.
    const auto inside = [](const std::set<std::string>& paths) {
        return paths.contains("moved/inside.md") || paths.contains("old/inside.md");
    };
    seen.clear();
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!inside(seen) && std::chrono::steady_clock::now() < deadline) {
        for (std::string& path : events.take().paths) {
            seen.insert(std::move(path));
        }
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(inside(seen));
#else
    seen = collect(events, {"moved/inside.md"});
    EXPECT_TRUE(seen.contains("moved/inside.md"));
    EXPECT_FALSE(seen.contains("old/inside.md"));
#endif
}

TEST(FileEvents, EachPathIsReportedOncePerTake) {
    const UniqueTempDir root("qel-file-events-");
    auto started = FileEvents::start(root.path(), [] {}, {});
    ASSERT_TRUE(started) << started.error();
    for (int i = 0; i < 50; ++i) {
        write_bytes(root.path() / "same.md", std::to_string(i));
    }
    std::this_thread::sleep_for(500ms);
    const FileEventBatch batch = (*started)->take();
    EXPECT_EQ(std::count(batch.paths.begin(), batch.paths.end(), "same.md"), 1);
    EXPECT_TRUE((*started)->take().paths.empty());
}

// A watch drops the events of its own sync's writes right after the sync;
// a write the reader has not read yet would come in the next take() and
// start a sync of its own. After catch_up() nothing finished before it is
// still on its way.
TEST(FileEvents, AfterCatchingUpTheTakeHoldsEveryFinishedWrite) {
    const UniqueTempDir root("qel-file-events-");
    auto started = FileEvents::start(root.path(), [] {}, {});
    ASSERT_TRUE(started) << started.error();
    FileEvents& events = **started;
    for (int i = 0; i < 200; ++i) {
        const std::string name = "f" + std::to_string(i) + ".md";
        write_bytes(root.path() / name, "x");
        events.catch_up();
        const FileEventBatch batch = events.take();
        ASSERT_NE(std::find(batch.paths.begin(), batch.paths.end(), name), batch.paths.end())
            << "write " << i << " came after the catch-up";
    }
}

// A reader made to lag (as the watch tests make it) holds a write back for
// the lag, and a catch-up still brings it at once: what the tests of the
// watch rely on to show that the watch catches up. The destructor does not
// wait for the lag either.
TEST(FileEvents, ALaggingReaderHoldsWritesBackUntilACatchUp) {
    const UniqueTempDir root("qel-file-events-");
    FileEventOptions options;
    options.reader_lag = 30s;
    auto started = FileEvents::start(
        root.path(), [] {}, options);
    ASSERT_TRUE(started) << started.error();
    FileEvents& events = **started;
    write_bytes(root.path() / "late.md", "x");
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(events.take().paths, std::vector<std::string>{});
    const auto asked = std::chrono::steady_clock::now();
    events.catch_up();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
    const std::vector<std::string> paths = events.take().paths;
    EXPECT_NE(std::find(paths.begin(), paths.end(), "late.md"), paths.end());
    write_bytes(root.path() / "unread.md", "x");
    std::this_thread::sleep_for(100ms);
    const auto stopping = std::chrono::steady_clock::now();
    started->reset();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 10s);
}

TEST(InsideGitFolder, AnyComponentNamedGit) {
    EXPECT_TRUE(inside_git_folder(".git"));
    EXPECT_TRUE(inside_git_folder(".git/index"));
    EXPECT_TRUE(inside_git_folder("sub/.git/HEAD"));
    EXPECT_FALSE(inside_git_folder(".gitignore"));
    EXPECT_FALSE(inside_git_folder("a/.github/x"));
    EXPECT_FALSE(inside_git_folder("my.git"));
}

}  // namespace
}  // namespace qel::cli
