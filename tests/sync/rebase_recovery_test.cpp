#include "sync/rebase_recovery.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qel_sync/tamber/settings_store.hpp>

#include "fake_git/fake_git_fixture.hpp"
#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/native_text.hpp"
#include "sync_fixtures/temp_dir.hpp"
#include "sync_fixtures/temporary_home.hpp"

namespace qel {
namespace {

namespace fs = std::filesystem;
using testing::FakeGitDir;
using testing::path_to_utf8;
using testing::write_bytes;

// Working-copy layouts built by hand: only what recovery looks at.
class RecoveryTest : public ::testing::Test {
  protected:
    fs::path worktree() const { return repos_.path() / "wt"; }
    fs::path linked_git_dir() const { return repos_.path() / "main.git" / "worktrees" / "wt"; }

    void make_git_dir(const char* state_dir) {
        fs::create_directories(worktree() / ".git" / "refs");
        if (state_dir != nullptr) {
            fs::create_directories(worktree() / ".git" / state_dir);
        }
    }
    void make_gitdir_file(const char* state_dir) {
        fs::create_directories(worktree());
        fs::create_directories(linked_git_dir() / "refs");
        if (state_dir != nullptr) {
            fs::create_directories(linked_git_dir() / state_dir);
        }
        write_bytes(worktree() / ".git", "gitdir: " + path_to_utf8(linked_git_dir()) + "\n");
    }

    std::vector<std::string> abort_args() const {
        return {"-C", path_to_utf8(worktree()), "rebase", "--abort"};
    }

    testing::TemporaryHome home_;
    testing::UniqueTempDir repos_{"qel-recovery-"};
};

TEST_F(RecoveryTest, NothingInProgressRunsNoGitAndWritesNoSettings) {
    const std::vector<std::pair<const char*, std::function<void()>>> layouts = {
        {"no .git", [] {}},
        {"clean .git directory", [this] { make_git_dir(nullptr); }},
        {"gitdir file, clean git directory", [this] { make_gitdir_file(nullptr); }},
        {"rebase state beside .git, not in it",
         [this] { fs::create_directories(worktree() / "rebase-merge"); }},
    };
    for (const auto& [name, build] : layouts) {
        fs::remove_all(repos_.path() / "wt");
        fs::remove_all(repos_.path() / "main.git");
        build();
        FakeGitDir git("args-to args.txt\n");
        EXPECT_FALSE(recover_interrupted_rebase(worktree())) << name;
        EXPECT_FALSE(git.has_file("args.txt")) << name << ": git ran";
        EXPECT_FALSE(home_.has_settings_file()) << name;
    }
    FakeGitDir git("args-to args.txt\n");
    EXPECT_FALSE(recover_interrupted_rebase(repos_.path() / "missing"));
    EXPECT_FALSE(git.has_file("args.txt"));
}

TEST_F(RecoveryTest, RebaseInProgressIsAbortedAndCounted) {
    const std::vector<std::pair<const char*, std::function<void()>>> layouts = {
        {".git/rebase-merge", [this] { make_git_dir("rebase-merge"); }},
        {".git/rebase-apply", [this] { make_git_dir("rebase-apply"); }},
        {"gitdir file, rebase-merge", [this] { make_gitdir_file("rebase-merge"); }},
        {"gitdir file, rebase-apply", [this] { make_gitdir_file("rebase-apply"); }},
    };
    std::uint32_t expected_aborts = 0;
    for (const auto& [name, build] : layouts) {
        fs::remove_all(repos_.path() / "wt");
        fs::remove_all(repos_.path() / "main.git");
        build();
        FakeGitDir git("args-to args.txt\n");
        EXPECT_TRUE(recover_interrupted_rebase(worktree())) << name;
        ASSERT_TRUE(git.has_file("args.txt")) << name << ": no abort ran";
        EXPECT_EQ(git.recorded_args("args.txt"), abort_args()) << name;
        EXPECT_EQ(load_sync_settings().recovered_aborts, ++expected_aborts) << name;
    }
}

// Cut short at the NUL, each path below would be the working copy, which
// holds a rebase in progress in both layouts.
TEST_F(RecoveryTest, WorktreePathHoldingANulFindsNoRebase) {
    const std::vector<std::pair<const char*, std::function<void()>>> layouts = {
        {".git/rebase-merge", [this] { make_git_dir("rebase-merge"); }},
        {"gitdir file, rebase-merge", [this] { make_gitdir_file("rebase-merge"); }},
    };
    fs::path::string_type odd = worktree().native();
    odd.push_back(fs::path::value_type{});
    odd += fs::path("elsewhere").native();
    std::uint32_t aborts = 0;
    for (const auto& [name, build] : layouts) {
        fs::remove_all(repos_.path() / "wt");
        fs::remove_all(repos_.path() / "main.git");
        build();
        FakeGitDir git("args-to args.txt\n");
        EXPECT_FALSE(recover_interrupted_rebase(fs::path(odd))) << name;
        EXPECT_FALSE(git.has_file("args.txt")) << name << ": git ran";
        EXPECT_EQ(load_sync_settings().recovered_aborts, aborts) << name;
        // The layout itself is found, so the path is what made the difference.
        EXPECT_TRUE(recover_interrupted_rebase(worktree())) << name;
        EXPECT_EQ(load_sync_settings().recovered_aborts, ++aborts) << name;
    }
}

TEST_F(RecoveryTest, AbortIsCountedWhateverItsOutcome) {
    make_git_dir("rebase-merge");
    {
        FakeGitDir git("stderr fatal: no rebase in progress?\\n\nexit 128\n");
        EXPECT_TRUE(recover_interrupted_rebase(worktree()));
    }
    {
        testing::PathWithoutGit no_git;
        EXPECT_TRUE(recover_interrupted_rebase(worktree()));
    }
    EXPECT_EQ(load_sync_settings().recovered_aborts, 2u);
}

TEST_F(RecoveryTest, AbortRunsUnderAFiveSecondLimit) {
    make_git_dir("rebase-merge");
    // A git that would take 20 s: the limit must stop it long before, and
    // the abort still counts.
    FakeGitDir git("sleep 20000\n");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(recover_interrupted_rebase(worktree()));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(4900));
    EXPECT_LT(elapsed, std::chrono::seconds(15));
    EXPECT_EQ(load_sync_settings().recovered_aborts, 1u);
}

TEST_F(RecoveryTest, CountingTouchesOnlyTheAbortCounterAndSaturates) {
    SyncSettings stored;
    stored.state = SyncState::Failing;
    stored.consecutive_failures = 4;
    stored.last_failure_reason = "timeout";
    stored.recovered_aborts = std::numeric_limits<std::uint32_t>::max() - 1;
    ASSERT_TRUE(save_sync_settings(stored).has_value());

    count_recovery_abort();
    SyncSettings expected = stored;
    expected.recovered_aborts = std::numeric_limits<std::uint32_t>::max();
    EXPECT_EQ(load_sync_settings(), expected);

    count_recovery_abort();
    EXPECT_EQ(load_sync_settings(), expected);
}

}  // namespace
}  // namespace qel
