// pull_branch against the fake git, for what real git cannot be made to do
// on demand (fail to start, fail one step of three), and for the argument
// lists themselves. Runs wherever the fake git runs, Windows included.

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "fake_git/fake_git_fixture.hpp"
#include "sync/pull.hpp"
#include "sync_fixtures/native_text.hpp"
#include "sync_fixtures/quoted_form.hpp"
#include "sync_fixtures/temp_dir.hpp"
#include "tamber/settings_store.hpp"
#include "test_home.hpp"

namespace qel {
namespace {

namespace fs = std::filesystem;
using testing::FakeGitDir;

class PullBranchFakeGit : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_directories(worktree()); }

    fs::path worktree() const { return dir_.path() / "wt"; }
    std::string w() const { return testing::path_to_utf8(worktree()); }

    testing::TestHome home_;
    testing::UniqueTempDir dir_{"qel-pull-fake-"};
};

TEST_F(PullBranchFakeGit, GitThatCannotStartFailsTheFetchUnrecorded) {
    const testing::PathWithoutGit no_git;
    const PullResult result = pull_branch("main", worktree());
    ASSERT_FALSE(result);
    EXPECT_TRUE(std::holds_alternative<SpawnFailed>(result.error()));
    EXPECT_FALSE(home_.has_settings_file());
}

TEST_F(PullBranchFakeGit, FetchFailureIsReturnedUnrecorded) {
    // Only the fetch has an argument starting with "fetch".
    FakeGitDir git("args-to args.txt\nreject-option fetch\n");
    const PullResult result = pull_branch("group/topic", worktree());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), GitError{Nonzero{"error: unknown option `fetch'\n"}});
    EXPECT_EQ(git.recorded_args("args.txt"),
              (std::vector<std::string>{"-C", w(), "fetch", "origin", "group/topic"}));
    EXPECT_FALSE(home_.has_settings_file());
}

TEST_F(PullBranchFakeGit, RebaseFailureIsRecordedThenReturned) {
    // Stash and fetch succeed; only the rebase carries "-X".
    FakeGitDir git("args-to args.txt\nreject-option -X\n");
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

    FakeGitDir git("stderr ERROR: Repository not found.\\n\nreject-option -X\n");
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

    FakeGitDir git("args-to args.txt\n");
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
    };
    for (const auto& [name, message] : cases) {
        const PullResult result = pull_branch(name, worktree());
        ASSERT_FALSE(result) << testing::quote_text(name);
        EXPECT_EQ(result.error(), GitError{Nonzero{message}}) << testing::quote_text(name);
    }
    EXPECT_FALSE(git.has_file("args.txt"));
    EXPECT_FALSE(home_.has_settings_file());
}

}  // namespace
}  // namespace qel
