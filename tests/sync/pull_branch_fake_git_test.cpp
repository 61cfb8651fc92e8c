// pull_branch against the fake git, for what real git cannot be made to do
// on demand (fail to start, fail one step of three), and for the argument
// lists themselves. Runs wherever the fake git runs, Windows included.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include <qel_sync/sync/pull.hpp>
#include <qel_sync/tamber/settings_store.hpp>

#include "fake_git/fake_git_fixture.hpp"
#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/native_text.hpp"
#include "sync_fixtures/quoted_form.hpp"
#include "sync_fixtures/temp_dir.hpp"
#include "sync_fixtures/temporary_home.hpp"

namespace qel {
namespace {

namespace fs = std::filesystem;
using testing::FakeGitDir;
using testing::write_bytes;

// The refusals that name the working copy.
std::string refusal(const std::string& branch, const std::string& why) {
    return "fatal: refusing to pull '" + branch + "': " + why + "\n";
}

class PullBranchFakeGit : public ::testing::Test {
  protected:
    // A git directory as git's own test sees one, on `main`, with no commit
    // yet: the pull reads HEAD from it and finds no refs, so it runs every
    // step through the fake git.
    void SetUp() override {
        fs::create_directories(git_dir() / "refs");
        fs::create_directories(git_dir() / "objects");
        check_out("main");
    }

    fs::path worktree() const { return dir_.path() / "wt"; }
    fs::path git_dir() const { return worktree() / ".git"; }
    std::string w() const { return testing::path_to_utf8(worktree()); }
    void check_out(const std::string& branch) const { set_head("ref: refs/heads/" + branch); }
    void set_head(const std::string& line) const { write_bytes(git_dir() / "HEAD", line + "\n"); }
    static std::vector<std::string> fetch_args(const std::string& wt, const std::string& branch) {
        // Progress, so that a slow transfer is seen to move; kept as a pack,
        // so that git reports it.
        return {"-C",     wt,
                "-c",     "fetch.unpackLimit=1",
                "fetch",  "--progress",
                "origin", "+refs/heads/" + branch + ":refs/remotes/origin/" + branch};
    }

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
    check_out("group/topic");
    // The stash runs beside the fetch; only the fetch records its arguments.
    FakeGitDir git("unless-arg fetch\nargs-to args.txt\nreject-option --progress\n");
    const PullResult result = pull_branch("group/topic", worktree());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), GitError{Nonzero{"error: unknown option `progress'\n"}});
    EXPECT_EQ(git.recorded_args("args.txt"), fetch_args(w(), "group/topic"));
    EXPECT_FALSE(home_.has_settings_file());
}

TEST_F(PullBranchFakeGit, RebaseFailureIsRecordedThenReturned) {
    // Stash and fetch succeed; only the rebase carries "-X".
    check_out("group/topic");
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

// Every command of a pull, each with all its arguments; where real git is
// missing, only this shows the stash's. The stash and the fetch run side by
// side, so only the rebase's place in the order is fixed.
TEST_F(PullBranchFakeGit, EveryCommandOfAPullWithItsArguments) {
    FakeGitDir git("args-append-to commands.bin\n");
    const PullResult result = pull_branch("main", worktree());
    ASSERT_TRUE(result);
    std::vector<std::vector<std::string>> commands = git.recorded_commands("commands.bin");
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands.back(),
              (std::vector<std::string>{"-C", w(), "rebase", "-X", "theirs", "origin/main"}));
    commands.pop_back();
    std::sort(commands.begin(), commands.end());
    std::vector<std::vector<std::string>> side_by_side = {
        {"-C", w(), "stash", "--include-untracked"}, fetch_args(w(), "main")};
    std::sort(side_by_side.begin(), side_by_side.end());
    EXPECT_EQ(commands, side_by_side);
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

// An operation under way in the working copy (a rebase the user started:
// no mark of a pull's) stops the pull before any git runs, with a message
// that says how to end it.
TEST_F(PullBranchFakeGit, OperationInProgressStopsThePullBeforeAnyGit) {
    struct Case {
        std::string state;  // made a directory
        std::string why;
    };
    const std::string in = " in progress in " + w() + "; ";
    const std::vector<Case> cases = {
        {"rebase-merge", "a rebase is" + in +
                             "finish it with `git rebase --continue` or abort it with `git rebase "
                             "--abort`"},
        {"rebase-apply/applying",
         "`git am` is" + in +
             "finish it with `git am --continue` or abort it with `git am --abort`"},
        {"MERGE_HEAD",
         "a merge is" + in + "finish it with `git commit` or abort it with `git merge --abort`"},
        {"CHERRY_PICK_HEAD", "a cherry-pick is" + in +
                                 "finish it with `git cherry-pick --continue` or abort it with "
                                 "`git cherry-pick --abort`"},
        {"REVERT_HEAD", "a revert is" + in +
                            "finish it with `git revert --continue` or abort it with `git revert "
                            "--abort`"},
        {"BISECT_LOG", "a bisect is" + in + "end it with `git bisect reset`"},
    };
    for (const Case& c : cases) {
        fs::create_directories(git_dir() / c.state);
        FakeGitDir git("args-to args.txt\n");
        const PullReport report = pull_branch("main", worktree(), PullBranchOptions{});
        ASSERT_FALSE(report.result) << c.state;
        EXPECT_EQ(report.result.error(), GitError{Nonzero{refusal("main", c.why)}}) << c.state;
        EXPECT_EQ(report.failed_step, PullStep::Recovery) << c.state;
        EXPECT_FALSE(git.has_file("args.txt")) << c.state << ": git ran";
        EXPECT_FALSE(home_.has_settings_file()) << c.state;
        fs::remove_all(git_dir() / fs::path(c.state).begin()->native());
    }
}

// HEAD is read from the git directory: a pull of another branch than the
// one checked out, or of a detached HEAD, is refused without starting git.
TEST_F(PullBranchFakeGit, OnlyTheBranchAskedForIsPulled) {
    struct Case {
        std::string head;  // the line in HEAD
        std::string branch;
        std::string why;
    };
    const std::vector<Case> cases = {
        {"ref: refs/heads/master", "release", "the working copy has 'master' checked out"},
        {"0123456789abcdef0123456789abcdef01234567", "main",
         "the working copy has a detached HEAD"},
        // Prefixes and longer names are other branches.
        {"ref: refs/heads/mai", "main", "the working copy has 'mai' checked out"},
        {"ref: refs/heads/main2", "main", "the working copy has 'main2' checked out"},
        {"ref: refs/heads/group/main", "main", "the working copy has 'group/main' checked out"},
        // A ref outside refs/heads is shown whole.
        {"ref: refs/remotes/origin/main", "main",
         "the working copy has 'refs/remotes/origin/main' checked out"},
    };
    for (const Case& c : cases) {
        set_head(c.head);
        FakeGitDir git("args-to args.txt\n");
        const PullReport report = pull_branch(c.branch, worktree(), PullBranchOptions{});
        ASSERT_FALSE(report.result) << c.head;
        EXPECT_EQ(report.result.error(), GitError{Nonzero{refusal(c.branch, c.why)}}) << c.head;
        EXPECT_EQ(report.failed_step, PullStep::Checks) << c.head;
        EXPECT_FALSE(git.has_file("args.txt")) << c.head << ": git ran";
        EXPECT_FALSE(home_.has_settings_file()) << c.head;
    }
}

// Where HEAD is not a plain file (a reftable ref store keeps only a
// stand-in there), git is asked which branch is checked out.
TEST_F(PullBranchFakeGit, HeadOutsideTheFilesIsAskedOfGit) {
    fs::create_directories(git_dir() / "reftable");
    set_head("ref: refs/heads/.invalid");
    FakeGitDir git("args-to args.txt\nreject-option --quiet\n");
    const PullReport report = pull_branch("main", worktree(), PullBranchOptions{});
    ASSERT_FALSE(report.result);
    EXPECT_EQ(report.result.error(), GitError{Nonzero{"error: unknown option `quiet'\n"}});
    EXPECT_EQ(git.recorded_args("args.txt"),
              (std::vector<std::string>{"-C", w(), "symbolic-ref", "--quiet", "HEAD"}));
}

// A bare name would fetch a tag of that name, and "tag" alone is fetch's
// keyword: every branch is fetched by its full ref name into its
// remote-tracking branch.
TEST_F(PullBranchFakeGit, FetchNamesTheBranchInFull) {
    for (const std::string branch : {"tag", "tags", "tag/x", "main", "v1.11.0"}) {
        check_out(branch);
        FakeGitDir git("unless-arg fetch\nargs-to args.txt\nreject-option fetch\n");
        ASSERT_FALSE(pull_branch(branch, worktree()));
        EXPECT_EQ(git.recorded_args("args.txt"), fetch_args(w(), branch));

        git.set_script("args-to args.txt\nreject-option -X\n");
        ASSERT_FALSE(pull_branch(branch, worktree()));
        EXPECT_EQ(
            git.recorded_args("args.txt"),
            (std::vector<std::string>{"-C", w(), "rebase", "-X", "theirs", "origin/" + branch}));
    }
}

// A branch already at the fetched commit has nothing to rebase: no rebase
// runs, and the success is recorded. Any difference runs it.
TEST_F(PullBranchFakeGit, NoRebaseWhenTheBranchIsAtTheFetchedCommit) {
    const std::string a = "1111111111111111111111111111111111111111";
    const std::string b = "2222222222222222222222222222222222222222";
    fs::create_directories(git_dir() / "refs" / "heads");
    fs::create_directories(git_dir() / "refs" / "remotes" / "origin");
    write_bytes(git_dir() / "refs" / "heads" / "main", a + "\n");
    write_bytes(git_dir() / "refs" / "remotes" / "origin" / "main", a + "\n");
    SyncSettings before;
    before.consecutive_failures = 2;
    before.last_failure_reason = "timeout";
    ASSERT_TRUE(save_sync_settings(before).has_value());
    // Only the rebase carries "-X".
    FakeGitDir git("reject-option -X\n");

    const PullReport same = pull_branch("main", worktree(), PullBranchOptions{});
    ASSERT_TRUE(same.result) << to_string(same.result.error());
    EXPECT_EQ(same.head_before, a);
    EXPECT_EQ(same.head_after, a);
    EXPECT_EQ(load_sync_settings().consecutive_failures, 0u);
    EXPECT_FALSE(load_sync_settings().last_failure_reason.has_value());

    write_bytes(git_dir() / "refs" / "remotes" / "origin" / "main", b + "\n");
    // The ancestry check cannot answer here, so the rebase runs.
    git.set_script("reject-option --is-ancestor\nreject-option -X\n");
    const PullReport behind = pull_branch("main", worktree(), PullBranchOptions{});
    ASSERT_FALSE(behind.result);
    EXPECT_EQ(behind.failed_step, PullStep::Rebase);
    EXPECT_EQ(behind.result.error(), GitError{Nonzero{"error: unknown option `X'\n"}});
}

// Each git command of the pull runs under the limit given.
TEST_F(PullBranchFakeGit, StepLimitBoundsEveryCommand) {
    FakeGitDir git("sleep 20000\n");
    const auto start = std::chrono::steady_clock::now();
    const PullReport report =
        pull_branch("main", worktree(), PullBranchOptions{Duration{0, 300'000'000}, {}, {}, {}});
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(report.result);
    EXPECT_TRUE(std::holds_alternative<Timeout>(report.result.error()));
    EXPECT_EQ(report.failed_step, PullStep::Fetch);
    // The fetch, stopped at its limit, stops the pull.
    EXPECT_LT(elapsed, std::chrono::seconds(10));
}

// `git -C ""` would act on the current directory's repository, and a path
// cut at its NUL on another directory: neither reaches git at all, even
// when a rebase in progress would make the recovery run it.
TEST_F(PullBranchFakeGit, EmptyOrNulWorktreePathRunsNoGitAtAll) {
    fs::create_directories(worktree() / ".git" / "rebase-merge");
    fs::path::string_type odd = worktree().native();
    odd.push_back(fs::path::value_type{});
    odd += fs::path("x").native();
    FakeGitDir git("args-to args.txt\n");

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
