// pull_branch against the fake git, for what real git cannot be made to do
// on demand (fail to start, fail one step of three), and for the argument
// lists themselves. Runs wherever the fake git runs, Windows included.

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include <qel_sync/sync/pull.hpp>
#include <qel_sync/tamber/settings_store.hpp>

#include "fake_git/fake_git_fixture.hpp"
#include "sync_fixtures/native_text.hpp"
#include "sync_fixtures/quoted_form.hpp"
#include "sync_fixtures/temp_dir.hpp"
#include "sync_fixtures/temporary_home.hpp"

namespace qel {
namespace {

namespace fs = std::filesystem;
using testing::FakeGitDir;

// Every command of a pull runs the same script; its standard output matters
// only to the HEAD check, which must see the branch asked for.
std::string on_branch(const std::string& branch) {
    return "stdout refs/heads/" + branch + "\\n\n";
}

class PullBranchFakeGit : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directories(worktree()); }

    fs::path worktree() const { return dir_.path() / "wt"; }
    std::string w() const { return testing::path_to_utf8(worktree()); }

    testing::TemporaryHome home_;
    testing::UniqueTempDir dir_{"qel-pull-fake-"};
};

TEST_F(PullBranchFakeGit, GitThatCannotStartFailsThePullUnrecorded) {
    const testing::PathWithoutGit no_git;
    const PullResult result = pull_branch("main", worktree());
    ASSERT_FALSE(result);
    EXPECT_TRUE(std::holds_alternative<SpawnFailed>(result.error()));
    EXPECT_FALSE(home_.has_settings_file());
}

TEST_F(PullBranchFakeGit, FetchFailureIsReturnedUnrecorded) {
    // Only the fetch has an argument starting with "fetch".
    FakeGitDir git(on_branch("group/topic") + "args-to args.txt\nreject-option fetch\n");
    const PullResult result = pull_branch("group/topic", worktree());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), GitError{Nonzero{"error: unknown option `fetch'\n"}});
    EXPECT_EQ(git.recorded_args("args.txt"),
              (std::vector<std::string>{"-C", w(), "fetch", "origin", "group/topic"}));
    EXPECT_FALSE(home_.has_settings_file());
}

TEST_F(PullBranchFakeGit, RebaseFailureIsRecordedThenReturned) {
    // Stash and fetch succeed; only the rebase carries "-X".
    FakeGitDir git(on_branch("group/topic") + "args-to args.txt\nreject-option -X\n");
    const PullResult result = pull_branch("group/topic", worktree());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), GitError{Nonzero{"error: unknown option `X'\n"}});
    EXPECT_EQ(
        git.recorded_args("args.txt"),
        (std::vector<std::string>{"-C", w(), "rebase", "-X", "theirs", "origin/group/topic"}));
    const SyncSettings s = load_sync_settings();
    EXPECT_EQ(s.consecutive_failures, 1u);
    EXPECT_EQ(s.last_failure_reason, "nonzero: error: unknown option `X'");
    EXPECT_EQ(s.state, SyncState::Unset);
}

TEST_F(PullBranchFakeGit, RebaseReportingAMissingRemoteMarksTheSyncFailing) {
    SyncSettings before;
    before.consecutive_failures = 3;
    before.next_retry_after_ts = "2025-01-01T00:00:00Z";
    ASSERT_TRUE(save_sync_settings(before).has_value());

    FakeGitDir git(on_branch("main") +
                   "stderr ERROR: Repository not found.\\n\nreject-option -X\n");
    const PullResult result = pull_branch("main", worktree());
    ASSERT_FALSE(result);

    const SyncSettings s = load_sync_settings();
    EXPECT_EQ(s.state, SyncState::Failing);
    EXPECT_EQ(s.last_failure_reason, "remote-404");
    EXPECT_TRUE(s.last_failure_ts.has_value());
    EXPECT_EQ(s.consecutive_failures, 3u);
    EXPECT_EQ(s.next_retry_after_ts, "2025-01-01T00:00:00Z");
}

TEST_F(PullBranchFakeGit, SuccessClearsEarlierFailures) {
    SyncSettings before;
    before.state = SyncState::Failing;
    before.consecutive_failures = 5;
    before.recovered_aborts = 2;
    before.last_failure_ts = "2025-01-01T00:00:00Z";
    before.last_failure_reason = "timeout";
    before.next_retry_after_ts = "2025-01-01T06:00:00Z";
    ASSERT_TRUE(save_sync_settings(before).has_value());

    FakeGitDir git(on_branch("main") + "args-to args.txt\n");
    const PullResult result = pull_branch("main", worktree());
    ASSERT_TRUE(result);
    EXPECT_EQ(git.recorded_args("args.txt"),
              (std::vector<std::string>{"-C", w(), "rebase", "-X", "theirs", "origin/main"}));

    SyncSettings expected = before;
    expected.consecutive_failures = 0;
    expected.last_failure_ts.reset();
    expected.last_failure_reason.reset();
    expected.next_retry_after_ts.reset();
    EXPECT_EQ(load_sync_settings(), expected);
}

// Every command of a pull, in order and each with all its arguments; where
// real git is missing, only this shows the stash's.
TEST_F(PullBranchFakeGit, EveryCommandOfAPullWithItsArguments) {
    FakeGitDir git(on_branch("main") + "args-append-to commands.bin\n");
    const PullResult result = pull_branch("main", worktree());
    ASSERT_TRUE(result);
    EXPECT_EQ(git.recorded_commands("commands.bin"),
              (std::vector<std::vector<std::string>>{
                  {"-C", w(), "symbolic-ref", "--quiet", "HEAD"},
                  {"-C", w(), "stash", "--include-untracked"},
                  {"-C", w(), "fetch", "origin", "main"},
                  {"-C", w(), "rebase", "-X", "theirs", "origin/main"},
              }));
}

TEST_F(PullBranchFakeGit, InvalidBranchNameRunsNoGitAtAll) {
    // A rebase in progress, so that even the recovery would run git.
    fs::create_directories(worktree() / ".git" / "rebase-merge");
    FakeGitDir git("args-to args.txt\n");
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"--upload-pack=touch x", "fatal: '--upload-pack=touch x' is not a valid branch name\n"},
        {"a:b", "fatal: 'a:b' is not a valid branch name\n"},
        {"", "fatal: '' is not a valid branch name\n"},
        {"@", "fatal: '@' is not a valid branch name\n"},
        {std::string("a\x1b[2Jb"), "fatal: 'a?[2Jb' is not a valid branch name\n"},
        {"bad\xff", "fatal: 'bad\xef\xbf\xbd' is not a valid branch name\n"},
        {"+main", "fatal: '+main' is not a valid branch name\n"},
        {"+", "fatal: '+' is not a valid branch name\n"},
        {"topic.lock", "fatal: 'topic.lock' is not a valid branch name\n"},
    };
    for (const auto& [name, message] : cases) {
        const PullResult result = pull_branch(name, worktree());
        ASSERT_FALSE(result) << testing::quote_text(name);
        EXPECT_EQ(result.error(), GitError{Nonzero{message}}) << testing::quote_text(name);
    }
    EXPECT_FALSE(git.has_file("args.txt"));
    EXPECT_FALSE(home_.has_settings_file());
}

// The check follows the recovery (a half-finished rebase detaches HEAD until
// it is aborted) and comes before everything else: the fake git records
// each command's arguments over the last one's, so the check's arguments
// left behind mean nothing ran after it.
TEST_F(PullBranchFakeGit, HeadCheckComesAfterRecoveryAndBeforeTheStash) {
    fs::create_directories(worktree() / ".git" / "rebase-merge");
    FakeGitDir git(on_branch("main") + "args-to args.txt\nreject-option --quiet\n");
    const PullResult result = pull_branch("main", worktree());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), GitError{Nonzero{"error: unknown option `quiet'\n"}});
    EXPECT_EQ(git.recorded_args("args.txt"),
              (std::vector<std::string>{"-C", w(), "symbolic-ref", "--quiet", "HEAD"}));
    SyncSettings expected;
    expected.recovered_aborts = 1;
    EXPECT_EQ(load_sync_settings(), expected);
}

TEST_F(PullBranchFakeGit, OnlyTheBranchAskedForIsPulled) {
    struct Case {
        std::string script;  // what the HEAD check sees
        std::string branch;
        GitError expected;
    };
    const std::vector<Case> cases = {
        {"stdout refs/heads/master\n", "release",
         Nonzero{"fatal: refusing to pull 'release': the working copy has 'master' checked out\n"}},
        {"exit 1\n", "main",
         Nonzero{"fatal: refusing to pull 'main': the working copy has a detached HEAD\n"}},
        // Prefixes and longer names are other branches.
        {"stdout refs/heads/mai\n", "main",
         Nonzero{"fatal: refusing to pull 'main': the working copy has 'mai' checked out\n"}},
        {"stdout refs/heads/main2\n", "main",
         Nonzero{"fatal: refusing to pull 'main': the working copy has 'main2' checked out\n"}},
        {"stdout refs/heads/group/main\n", "main",
         Nonzero{
             "fatal: refusing to pull 'main': the working copy has 'group/main' checked out\n"}},
        // A ref outside refs/heads is shown whole.
        {"stdout refs/remotes/origin/main\n", "main",
         Nonzero{"fatal: refusing to pull 'main': the working copy has 'refs/remotes/origin/main' "
                 "checked out\n"}},
        // No repository, or git failing otherwise: its own words come back.
        {"stderr fatal: not a git repository\\n\nexit 128\n", "main",
         Nonzero{"fatal: not a git repository\n"}},
    };
    for (const Case& c : cases) {
        FakeGitDir git("args-to args.txt\n" + c.script);
        const PullResult result = pull_branch(c.branch, worktree());
        ASSERT_FALSE(result) << c.script;
        EXPECT_EQ(result.error(), c.expected) << c.script;
        EXPECT_EQ(git.recorded_args("args.txt"),
                  (std::vector<std::string>{"-C", w(), "symbolic-ref", "--quiet", "HEAD"}))
            << c.script;
        EXPECT_FALSE(home_.has_settings_file()) << c.script;
    }
}

// "tag" alone is fetch's keyword for the tag named next; the full ref name
// cannot be misread. Any other name keeps its plain form.
TEST_F(PullBranchFakeGit, KeywordNamesAreFetchedByTheirFullRefName) {
    struct Case {
        std::string branch;
        std::string fetched;
    };
    for (const Case& c : std::vector<Case>{
             {"tag", "refs/heads/tag"}, {"tags", "tags"}, {"tag/x", "tag/x"}, {"main", "main"}}) {
        FakeGitDir git(on_branch(c.branch) + "args-to args.txt\nreject-option fetch\n");
        ASSERT_FALSE(pull_branch(c.branch, worktree()));
        EXPECT_EQ(git.recorded_args("args.txt"),
                  (std::vector<std::string>{"-C", w(), "fetch", "origin", c.fetched}));

        git.set_script(on_branch(c.branch) + "args-to args.txt\nreject-option -X\n");
        ASSERT_FALSE(pull_branch(c.branch, worktree()));
        EXPECT_EQ(
            git.recorded_args("args.txt"),
            (std::vector<std::string>{"-C", w(), "rebase", "-X", "theirs", "origin/" + c.branch}));
    }
}

// `git -C ""` would act on the current directory's repository, and a path
// cut at its NUL on another directory: neither reaches git at all, even
// when a rebase in progress would make the recovery run it.
TEST_F(PullBranchFakeGit, EmptyOrNulWorktreePathRunsNoGitAtAll) {
    fs::create_directories(worktree() / ".git" / "rebase-merge");
    fs::path::string_type odd = worktree().native();
    odd.push_back(fs::path::value_type{});
    odd += fs::path("x").native();
    FakeGitDir git(on_branch("main") + "args-to args.txt\n");

    const PullResult empty = pull_branch("main", fs::path());
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), GitError{Nonzero{"fatal: no working copy path given\n"}});
    const PullResult nul = pull_branch("main", fs::path(odd));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error(), GitError{Nonzero{"fatal: the working copy path holds a NUL byte\n"}});

    EXPECT_FALSE(git.has_file("args.txt"));
    EXPECT_FALSE(home_.has_settings_file());
}

}  // namespace
}  // namespace qel
