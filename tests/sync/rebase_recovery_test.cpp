#include "sync/rebase_recovery.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <variant>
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

    // A git directory as git's own test sees one: HEAD, objects, refs.
    static void make_git_dir_at(const fs::path& git_dir) {
        fs::create_directories(git_dir / "refs");
        fs::create_directories(git_dir / "objects");
        write_bytes(git_dir / "HEAD", "ref: refs/heads/main\n");
    }
    // `state` is made a directory (or a file, for a name without a slash
    // that git keeps as a file) inside the git directory; `marked` adds the
    // pull's mark to a rebase.
    static void add_state(const fs::path& git_dir, const char* state, bool marked) {
        if (state == nullptr) {
            return;
        }
        const std::string name(state);
        if (name.starts_with("rebase-")) {
            fs::create_directories(git_dir / name);
            if (marked) {
                mark_rebase_as_pulls(git_dir);
            }
        } else {
            fs::create_directories((git_dir / name).parent_path());
            write_bytes(git_dir / name, "0000000000000000000000000000000000000000\n");
        }
    }
    void make_git_dir(const char* state, bool marked = true) {
        make_git_dir_at(worktree() / ".git");
        add_state(worktree() / ".git", state, marked);
    }
    void make_gitdir_file(const char* state, bool marked = true) {
        fs::create_directories(worktree());
        make_git_dir_at(linked_git_dir());
        add_state(linked_git_dir(), state, marked);
        write_bytes(worktree() / ".git", "gitdir: " + path_to_utf8(linked_git_dir()) + "\n");
    }
    void clear() {
        fs::remove_all(repos_.path() / "wt");
        fs::remove_all(repos_.path() / "main.git");
    }

    std::vector<std::string> abort_args() const {
        return {"-C", path_to_utf8(worktree()), "rebase", "--abort"};
    }
    std::vector<std::string> set_aside_args() const {
        return {"-C",
                path_to_utf8(worktree()),
                "stash",
                "push",
                "--include-untracked",
                "-m",
                "qel-sync: changes set aside before aborting an interrupted pull's rebase"};
    }
    GitDirs own_dirs() const { return {worktree() / ".git", worktree() / ".git"}; }

    testing::TemporaryHome home_;
    testing::UniqueTempDir repos_{"qel-recovery-"};
};

// Every command's arguments go to args.txt (the last one stays); the
// stash's also to stash.txt.
constexpr std::string_view kRecordingScript =
    "args-to args.txt\nunless-arg stash\nargs-to stash.txt\n";

TEST_F(RecoveryTest, NothingInProgressRunsNoGitAndWritesNoSettings) {
    const std::vector<std::pair<const char*, std::function<void()>>> layouts = {
        {"no .git", [] {}},
        {"clean .git directory", [this] { make_git_dir(nullptr); }},
        {"gitdir file, clean git directory", [this] { make_gitdir_file(nullptr); }},
        {"rebase state beside .git, not in it",
         [this] { fs::create_directories(worktree() / "rebase-merge"); }},
    };
    for (const auto& [name, build] : layouts) {
        clear();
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

TEST_F(RecoveryTest, PullsRebaseIsSetAsideThenAbortedAndCounted) {
    const std::vector<std::pair<const char*, std::function<void()>>> layouts = {
        {".git/rebase-merge", [this] { make_git_dir("rebase-merge"); }},
        {".git/rebase-apply", [this] { make_git_dir("rebase-apply"); }},
        {"gitdir file, rebase-merge", [this] { make_gitdir_file("rebase-merge"); }},
        {"gitdir file, rebase-apply", [this] { make_gitdir_file("rebase-apply"); }},
    };
    std::uint32_t expected_aborts = 0;
    for (const auto& [name, build] : layouts) {
        clear();
        build();
        FakeGitDir git(kRecordingScript);
        EXPECT_TRUE(recover_interrupted_rebase(worktree())) << name;
        ASSERT_TRUE(git.has_file("stash.txt")) << name << ": nothing was set aside";
        EXPECT_EQ(git.recorded_args("stash.txt"), set_aside_args()) << name;
        ASSERT_TRUE(git.has_file("args.txt")) << name << ": no abort ran";
        EXPECT_EQ(git.recorded_args("args.txt"), abort_args()) << name;
        EXPECT_EQ(load_sync_settings().recovered_aborts, ++expected_aborts) << name;
    }
}

// The user's own rebase (no mark of ours), and any other operation under
// way, are left exactly as they are: no git runs, nothing is counted.
TEST_F(RecoveryTest, OtherOperationsAreLeftAlone) {
    struct Case {
        const char* state;
        Operation expected;
    };
    const std::vector<Case> cases = {
        {"rebase-merge", Operation::Rebase},         {"rebase-apply", Operation::Rebase},
        {"rebase-apply/applying", Operation::Am},    {"MERGE_HEAD", Operation::Merge},
        {"CHERRY_PICK_HEAD", Operation::CherryPick}, {"REVERT_HEAD", Operation::Revert},
        {"sequencer/head", Operation::CherryPick},   {"BISECT_LOG", Operation::Bisect},
    };
    for (const Case& c : cases) {
        clear();
        make_git_dir(c.state, /*marked=*/false);
        FakeGitDir git("args-to args.txt\n");
        const RecoveryOutcome outcome =
            recover_interrupted_pull(GitRunner(worktree(), Duration::from_secs(30)), own_dirs());
        EXPECT_EQ(outcome.blocking, c.expected) << c.state;
        EXPECT_FALSE(outcome.aborted) << c.state;
        EXPECT_FALSE(git.has_file("args.txt")) << c.state << ": git ran";
        EXPECT_FALSE(home_.has_settings_file()) << c.state;
    }
    // A revert of several commits keeps only its sequencer once the one
    // that stopped is resolved.
    clear();
    make_git_dir(nullptr);
    fs::create_directories(worktree() / ".git" / "sequencer");
    write_bytes(worktree() / ".git" / "sequencer" / "todo", "revert 1234567 old change\n");
    EXPECT_EQ(recover_interrupted_pull(GitRunner(worktree(), Duration::from_secs(30)), own_dirs())
                  .blocking,
              Operation::Revert);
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
        clear();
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

TEST_F(RecoveryTest, FailedAbortIsCountedAndStopsThePull) {
    make_git_dir("rebase-merge");
    FakeGitDir git("unless-arg --abort\nstderr fatal: no rebase in progress?\\n\nexit 128\n");
    const RecoveryOutcome outcome =
        recover_interrupted_pull(GitRunner(worktree(), Duration::from_secs(30)), own_dirs());
    EXPECT_TRUE(outcome.aborted);
    EXPECT_EQ(outcome.failure, GitError{Nonzero{"fatal: no rebase in progress?\n"}});
    EXPECT_EQ(load_sync_settings().recovered_aborts, 1u);
    // Still marked, so that the next pull tries again.
    EXPECT_TRUE(rebase_is_pulls(worktree() / ".git"));
}

// Without the changes put aside, an abort could lose them: it does not run.
TEST_F(RecoveryTest, NoAbortWhenTheChangesCannotBeSetAside) {
    make_git_dir("rebase-merge");
    {
        testing::PathWithoutGit no_git;
        const RecoveryOutcome outcome =
            recover_interrupted_pull(GitRunner(worktree(), Duration::from_secs(30)), own_dirs());
        EXPECT_FALSE(outcome.aborted);
        ASSERT_TRUE(outcome.failure.has_value());
        EXPECT_TRUE(std::holds_alternative<SpawnFailed>(*outcome.failure));
    }
    {
        FakeGitDir git("args-to args.txt\nreject-option stash\n");
        const RecoveryOutcome outcome =
            recover_interrupted_pull(GitRunner(worktree(), Duration::from_secs(30)), own_dirs());
        EXPECT_FALSE(outcome.aborted);
        EXPECT_EQ(outcome.failure, GitError{Nonzero{"error: unknown option `stash'\n"}});
        // The second try, after staging everything, is the last command.
        EXPECT_EQ(git.recorded_args("args.txt"), set_aside_args());
    }
    EXPECT_FALSE(home_.has_settings_file());
    EXPECT_TRUE(rebase_is_pulls(worktree() / ".git"));
}

TEST_F(RecoveryTest, AbortRunsUnderAFiveSecondLimit) {
    make_git_dir("rebase-merge");
    // An abort that would take 20 s: the limit must stop it long before, and
    // the abort still counts. The set-aside before it returns at once.
    FakeGitDir git("unless-arg --abort\nsleep 20000\n");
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
