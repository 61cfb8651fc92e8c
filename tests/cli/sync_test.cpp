// `sync` and `watch --push` end to end on real repositories: a bare remote
// and clones that commit, pull and push through the built tool.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <qel_sync/tamber/settings_store.hpp>

#include "background_process.hpp"
#include "sync_fixtures/fixture_test.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "sync_fixtures/native_text.hpp"
#include "tool_test_support.hpp"

namespace qel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A sync on a loaded machine, or a process start under Wine or a
// sanitizer, can take seconds.
constexpr auto kPatience = 60s;

class ToolSync : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!git_available()) {
            GTEST_SKIP() << "git cannot be run here (not on PATH, or a Windows build under Wine)";
        }
    }
};

TEST_F(ToolSync, CommitsPullsAndPushesAndSaysSoOnOneLine) {
    run_fixture_test([] {
        const TemporaryHome home;
        const BehindRepos repos;
        write_bytes(repos.worktree() / "one.txt", "one\n");
        write_bytes(repos.worktree() / "two.txt", "two\n");

        const ChildOutput run =
            run_tool({"sync", "-C", repos.worktree_arg(), "--message", "from the tool"});
        EXPECT_EQ(run.exit_code, 0u) << run.err;
        EXPECT_EQ(run.err, "");
        const std::string tip = git_stdout(repos.remote(), {"rev-parse", repos.branch()});
        // The working copy is named first, as in a pull's line; the local
        // commit and the merge that brought origin's in are pushed.
        EXPECT_EQ(run.out, repos.worktree_arg() + ": " + repos.branch() +
                               ": committed 2 files, pulled 1 commit, pushed 2 commits, at " +
                               tip.substr(0, 7) + "\n");
        EXPECT_EQ(
            git_stdout(repos.remote(), {"log", "-1", "--no-merges", "--format=%s", repos.branch()}),
            "from the tool");
        EXPECT_EQ(git_stdout(repos.worktree(), {"rev-parse", "HEAD"}), tip);
        EXPECT_EQ(read_text_normalized(repos.worktree() / "seed.txt"), "seed v2\n");

        // Nothing left to do: the same line with nothing counted.
        const ChildOutput again = run_tool({"sync", "-C", repos.worktree_arg()});
        EXPECT_EQ(again.exit_code, 0u) << again.err;
        EXPECT_EQ(again.out, repos.worktree_arg() + ": " + repos.branch() +
                                 ": committed 0 files, pulled 0 commits, pushed 0 commits, at " +
                                 tip.substr(0, 7) + "\n");
    });
}

TEST_F(ToolSync, ARefusedPushFailsWithGitsMessageAndExitCodeOne) {
    run_fixture_test([] {
        const TemporaryHome home;
        const BehindRepos repos;
        write_bytes(repos.remote() / "hooks" / "pre-receive",
                    "#!/bin/sh\necho 'no pushes today' >&2\nexit 1\n");
        git_ok(repos.remote(), {"-c", "alias.arm=!chmod +x hooks/pre-receive", "arm"});
        write_bytes(repos.worktree() / "note.txt", "a note\n");

        const ChildOutput run = run_tool({"sync", "-C", repos.worktree_arg(), repos.branch()});
        EXPECT_EQ(run.exit_code, 1u) << run.out << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind(repos.worktree_arg() + ": " + repos.branch() + " not synced: ", 0),
                  0u)
            << run.err;
        EXPECT_NE(run.err.find("no pushes today"), std::string::npos) << run.err;
        const SyncSettings record = load_sync_settings();
        EXPECT_EQ(record.consecutive_failures, 1u);
    });
}

// A watch with --push keeps the watch's rules: --max-failures ends it
// after that many failed syncs in a row, with exit code 1.
TEST_F(ToolSync, WatchWithPushStopsAfterMaxFailures) {
    run_fixture_test([] {
        const TemporaryHome home;
        const BehindRepos repos;
        write_bytes(repos.remote() / "hooks" / "pre-receive",
                    "#!/bin/sh\necho 'no pushes today' >&2\nexit 1\n");
        git_ok(repos.remote(), {"-c", "alias.arm=!chmod +x hooks/pre-receive", "arm"});
        write_bytes(repos.worktree() / "note.txt", "a note\n");
        // Saved a while ago: a file modified within the settle time would
        // wait for the next round, and the first one would succeed.
        fs::last_write_time(repos.worktree() / "note.txt",
                            fs::file_time_type::clock::now() - std::chrono::hours(1));
        const fs::path out = repos.root() / "watch.out";
        const fs::path err = repos.root() / "watch.err";
        BackgroundProcess watch(
            tool_program(),
            {"watch", "--push", "-C", repos.worktree_arg(), "--every", "1s", "--max-failures", "1"},
            out, err);
        const auto code = watch.wait_for_exit(kPatience);
        ASSERT_TRUE(code.has_value()) << read_bytes(out) << read_bytes(err);
        EXPECT_EQ(*code, 1u);
        EXPECT_EQ(read_bytes(out), "");
        const std::vector<std::string> lines = lines_of(read_bytes(err));
        ASSERT_EQ(lines.size(), 2u) << read_bytes(err);
        EXPECT_NE(lines[0].find(" not synced: "), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("no pushes today"), std::string::npos) << lines[0];
        EXPECT_EQ(lines[1].substr(21), repos.worktree_arg() + ": " + repos.branch() +
                                           ": stopping after 1 failed sync in a row "
                                           "(--max-failures)");
        EXPECT_EQ(load_sync_settings().consecutive_failures, 1u);
    });
}

// After origin's history was rewritten, a watch's line says so on one line
// and the commands to paste follow it, one a line, each naming the working
// copy: none is joined to the line (" | ") into what a shell would run as
// one pipeline.
TEST_F(ToolSync, WatchPrintsTheAdviceAfterARewriteOneCommandALine) {
    run_fixture_test([] {
        const TemporaryHome home;
        const BehindRepos repos;
        ASSERT_EQ(run_tool({"sync", "-C", repos.worktree_arg()}).exit_code, 0u);
        const fs::path other = repos.root() / "other";
        clone_repo(repos.remote(), other);
        commit_file(other, "other.txt", "other\n", "from the other clone");
        git_ok(other, {"push", "-q", "origin", repos.branch()});
        ASSERT_EQ(run_tool({"sync", "-C", repos.worktree_arg()}).exit_code, 0u);
        git_ok(other, {"commit", "-q", "--amend", "-m", "rewritten"});
        git_ok(other, {"push", "-q", "--force", "origin", repos.branch()});
        write_bytes(repos.worktree() / "note.txt", "a note\n");
        fs::last_write_time(repos.worktree() / "note.txt",
                            fs::file_time_type::clock::now() - std::chrono::hours(1));

        const fs::path out = repos.root() / "watch.out";
        const fs::path err = repos.root() / "watch.err";
        BackgroundProcess watch(
            tool_program(),
            {"watch", "--push", "-C", repos.worktree_arg(), "--every", "1s", "--max-failures", "1"},
            out, err);
        const auto code = watch.wait_for_exit(kPatience);
        ASSERT_TRUE(code.has_value()) << read_bytes(out) << read_bytes(err);
        EXPECT_EQ(*code, 1u);
        const std::vector<std::string> lines = lines_of(read_bytes(err));
        ASSERT_EQ(lines.size(), 5u) << read_bytes(err);
        EXPECT_NE(lines[0].find(" was rewritten: "), std::string::npos) << lines[0];
        EXPECT_EQ(lines[0].find("git -C"), std::string::npos) << lines[0];
        const std::string git = "  git -C ";
        EXPECT_EQ(lines[1].rfind(git, 0), 0u) << lines[1];
        EXPECT_NE(lines[1].find(" branch " + repos.branch() + "-before-rewrite-"),
                  std::string::npos)
            << lines[1];
        EXPECT_EQ(lines[2].rfind(git, 0), 0u) << lines[2];
        EXPECT_NE(lines[2].find(" fetch origin +refs/heads/"), std::string::npos) << lines[2];
        EXPECT_EQ(lines[3].rfind(git, 0), 0u) << lines[3];
        EXPECT_NE(lines[3].find(" reset --keep origin/" + repos.branch()), std::string::npos)
            << lines[3];
        EXPECT_NE(lines[4].find("stopping after 1 failed sync"), std::string::npos) << lines[4];
    });
}

TEST_F(ToolSync, UsageErrorsExitWithTwo) {
    run_fixture_test([] {
        const TemporaryHome home;
        struct Case {
            std::vector<std::string> args;
            const char* said;
        };
        const std::vector<Case> cases = {
            {{"sync", "--max-file-size", "10X"}, "--max-file-size: '10X' is no size"},
            {{"sync", "--max-file-size", "-1"}, "--max-file-size"},
            {{"watch", "--message", "text"}, "need --push"},
            {{"watch", "--push", "--restore-local-changes"}, "does not go with --push"},
            {{"sync", "--timeout", "0s"}, "--timeout: '0s' is no duration"},
            {{"sync", "--nonsense"}, "usage: qel-sync sync"},
        };
        for (const Case& c : cases) {
            const ChildOutput run = run_tool(c.args);
            EXPECT_EQ(run.exit_code, 2u) << c.args.back() << run.err;
            EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
            EXPECT_EQ(run.out, "");
        }
    });
}

// Two clones, each watched with --push every second, each adding a file:
// both files reach the remote and both clones, and the watches stop
// cleanly. The second watch starts once the first has pushed: two pushes
// racing would be a rejected push, retried a minute later by the schedule
// (shown in the library's tests), which would only slow this test down.
TEST_F(ToolSync, TwoWatchesWithPushExchangeTheirEdits) {
    run_fixture_test([] {
        const TemporaryHome home;
        const BehindRepos repos;
        const fs::path laptop = repos.worktree();
        const fs::path desktop = repos.seeder();
        write_bytes(laptop / "laptop.txt", "from the laptop\n");
        write_bytes(desktop / "desktop.txt", "from the desktop\n");

        std::vector<std::unique_ptr<BackgroundProcess>> watches;
        const auto start_watch = [&](const fs::path& dir) {
            watches.push_back(std::make_unique<BackgroundProcess>(
                tool_program(),
                std::vector<std::string>{"watch", "--push", "-C", path_to_utf8(dir), "--every",
                                         "1s"},
                dir.parent_path() / (dir.filename().string() + ".out"),
                dir.parent_path() / (dir.filename().string() + ".err")));
        };
        const auto wait_until = [](const auto& condition) {
            const auto deadline = std::chrono::steady_clock::now() + kPatience;
            while (!condition() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(50ms);
            }
        };
        start_watch(laptop);
        wait_until([&] {
            return git_output(repos.remote(), {"cat-file", "-e", repos.branch() + ":laptop.txt"})
                .success();
        });
        start_watch(desktop);
        const auto settled = [&] {
            for (const fs::path& dir : {laptop, desktop}) {
                if (read_text_normalized(dir / "laptop.txt") != "from the laptop\n" ||
                    read_text_normalized(dir / "desktop.txt") != "from the desktop\n") {
                    return false;
                }
            }
            return true;
        };
        wait_until(settled);
        for (auto& watch : watches) {
            watch->request_stop();
        }
        for (auto& watch : watches) {
            const auto code = watch->wait_for_exit(kPatience);
            ASSERT_TRUE(code.has_value());
            EXPECT_EQ(*code, 0u);
        }
        ASSERT_TRUE(settled()) << read_bytes(repos.root() / "worktree.err")
                               << read_bytes(repos.root() / "seeder.err");
        // The pushes may trail the files by a round: one more sync each
        // leaves all three at one commit.
        for (const fs::path& dir : {laptop, desktop, laptop}) {
            const ChildOutput run = run_tool({"sync", "-C", path_to_utf8(dir)});
            EXPECT_EQ(run.exit_code, 0u) << run.err;
        }
        const std::string tip = git_stdout(repos.remote(), {"rev-parse", repos.branch()});
        EXPECT_EQ(git_stdout(laptop, {"rev-parse", "HEAD"}), tip);
        EXPECT_EQ(git_stdout(desktop, {"rev-parse", "HEAD"}), tip);
        EXPECT_EQ(git_stdout(repos.remote(), {"ls-tree", "-r", "--name-only", repos.branch()}),
                  "desktop.txt\nlaptop.txt\nseed.txt");
    });
}

// Both sides changed the same line: the line names the conflict and the
// copy, the file keeps origin's side and the copy this clone's, and the
// next sync has nothing to settle.
TEST_F(ToolSync, AConflictIsNamedOnTheLineWithItsCopy) {
    run_fixture_test([] {
        const TemporaryHome home;
        const BehindRepos repos;
        write_bytes(repos.worktree() / "seed.txt", "seed, edited here\n");

        const ChildOutput run = run_tool({"sync", "-C", repos.worktree_arg()});
        EXPECT_EQ(run.exit_code, 0u) << run.err;
        const std::size_t named = run.out.find(
            "; conflicts: 'seed.txt' (edited on both sides; origin's kept, "
            "this machine's in 'seed.conflict-");
        ASSERT_NE(named, std::string::npos) << run.out;
        const std::size_t copy_at = run.out.find("'seed.conflict-") + 1;
        const std::string copy = run.out.substr(copy_at, run.out.find('\'', copy_at) - copy_at);
        EXPECT_TRUE(copy.ends_with("Z.txt")) << copy;
        EXPECT_EQ(read_text_normalized(repos.worktree() / "seed.txt"), "seed v2\n");
        EXPECT_EQ(read_text_normalized(repos.worktree() / copy), "seed, edited here\n");
        // status shows it while the copy is in the working copy, a later
        // sync that settles nothing new included.
        const std::string line =
            "conflict:             'seed.txt' (edited on both sides; "
            "origin's kept, this machine's in '" +
            copy + "')\n";
        const ChildOutput status = run_tool({"status"});
        EXPECT_NE(status.out.find(line), std::string::npos) << status.out;

        const ChildOutput again = run_tool({"sync", "-C", repos.worktree_arg()});
        EXPECT_EQ(again.exit_code, 0u) << again.err;
        EXPECT_EQ(again.out.find("conflict"), std::string::npos) << again.out;
        const ChildOutput still = run_tool({"status"});
        EXPECT_NE(still.out.find(line), std::string::npos) << still.out;
        EXPECT_EQ(still.out.find(line), still.out.rfind("conflict:")) << still.out;

        // Gone with its copy, before any sync says so.
        fs::remove(repos.worktree() / copy);
        EXPECT_EQ(run_tool({"status"}).out.find("conflict"), std::string::npos);
        ASSERT_EQ(run_tool({"sync", "-C", repos.worktree_arg()}).exit_code, 0u);
        EXPECT_EQ(run_tool({"status"}).out.find("conflict"), std::string::npos);
    });
}

// A folder with a repository of its own is named on the line, and the file
// beside it syncs.
TEST_F(ToolSync, ALeftOutFolderIsNamedOnTheLine) {
    run_fixture_test([] {
        const TemporaryHome home;
        const BehindRepos repos;
        fs::create_directories(repos.worktree() / "scratch");
        git_ok(repos.worktree() / "scratch", {"init", "-q"});
        write_bytes(repos.worktree() / "note.txt", "a note\n");

        const ChildOutput run = run_tool({"sync", "-C", repos.worktree_arg()});
        EXPECT_EQ(run.exit_code, 0u) << run.err;
        EXPECT_NE(run.out.find(": committed 1 file, "), std::string::npos) << run.out;
        EXPECT_TRUE(
            run.out.ends_with("; not committed: 'scratch' (holds a repository of its own)\n"))
            << run.out;
    });
}

// --max-file-size reaches the sync: the file over it stays out of the
// commit and is named, the one under it goes; without the option both go.
TEST_F(ToolSync, MaxFileSizeLeavesTheBiggerFileOutAndNamesIt) {
    run_fixture_test([] {
        const TemporaryHome home;
        const BehindRepos repos;
        write_bytes(repos.worktree() / "big.bin", std::string(2048, 'b'));
        write_bytes(repos.worktree() / "small.txt", std::string(1024, 's'));

        const ChildOutput run =
            run_tool({"sync", "-C", repos.worktree_arg(), "--max-file-size", "1K"});
        EXPECT_EQ(run.exit_code, 0u) << run.err;
        EXPECT_NE(run.out.find(": committed 1 file, "), std::string::npos) << run.out;
        EXPECT_TRUE(run.out.ends_with("; not committed: 'big.bin' (larger than the size limit)\n"))
            << run.out;
        EXPECT_EQ(git_stdout(repos.remote(), {"ls-tree", "--name-only", repos.branch()}),
                  "seed.txt\nsmall.txt");

        const ChildOutput unlimited = run_tool({"sync", "-C", repos.worktree_arg()});
        EXPECT_EQ(unlimited.exit_code, 0u) << unlimited.err;
        EXPECT_EQ(git_stdout(repos.remote(), {"ls-tree", "--name-only", repos.branch()}),
                  "big.bin\nseed.txt\nsmall.txt");
    });
}

}  // namespace
}  // namespace qel::testing
