// The steps a pull runs, on real repositories: what an up-to-date pull
// leaves alone, which steps the observer sees, that a refusal comes before
// the recovery changes anything, and where the options form records.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qel_sync/sync/pull.hpp>
#include <qel_sync/tamber/settings_store.hpp>

#include "pull_git_repos.hpp"
#include "pull_result.hpp"
#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "sync_fixtures/native_text.hpp"

namespace qel {
namespace {

namespace fs = std::filesystem;
using testing::commit_file;
using testing::entry_exists;
using testing::git_ok;
using testing::git_stdout;
using testing::read_text_normalized;
using testing::write_bytes;

using PullSteps = testing::PullBranchGit;

std::vector<std::string> names_of(const std::vector<PullStep>& steps) {
    std::vector<std::string> names;
    for (const PullStep step : steps) {
        names.emplace_back(step_name(step));
    }
    return names;
}

// git writes its object files read-only, which Windows refuses to delete:
// each entry is made writable before the tree goes.
void remove_writable(const fs::path& root) {
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_symlink()) {
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
        }
    }
    fs::remove_all(root);
}

struct UpToDateCase {
    const char* what;
    bool local_commit;  // the branch is ahead of the remote
};

// git's own `pull --rebase --autostash` stashes only when it rebases: each
// stash is a window in which an editor's save is lost. An up-to-date pull,
// or one whose branch only has local commits on top, must not touch the
// working copy at all.
TEST_F(PullSteps, UpToDatePullLeavesTheWorkingCopyAlone) {
    for (const UpToDateCase c : {UpToDateCase{"up to date", false}, UpToDateCase{"ahead", true}}) {
        SCOPED_TRACE(c.what);
        remove_writable(dir_.path());
        make_repos();
        if (c.local_commit) {
            commit_file(worktree(), "mine.txt", "local\n", "local commit");
        }
        write_bytes(worktree() / "seed.txt", "edited, not saved in git\n");
        write_bytes(worktree() / "draft.txt", "untracked\n");
        const std::string status =
            git_stdout(worktree(), {"status", "--porcelain", "--untracked-files=all"});
        const std::string head = git_stdout(worktree(), {"rev-parse", "HEAD"});

        std::vector<PullStep> seen;
        PullBranchOptions options;
        options.on_step = [&](PullStep step, std::chrono::nanoseconds) { seen.push_back(step); };
        const PullReport report = pull_branch(branch_, worktree(), options);
        ASSERT_TRUE(report.result) << to_string(report.result.error());

        EXPECT_FALSE(report.stash_commit.has_value());
        EXPECT_EQ(git_stdout(worktree(), {"stash", "list"}), "");
        EXPECT_EQ(git_stdout(worktree(), {"status", "--porcelain", "--untracked-files=all"}),
                  status);
        EXPECT_EQ(read_text_normalized(worktree() / "seed.txt"), "edited, not saved in git\n");
        EXPECT_EQ(git_stdout(worktree(), {"rev-parse", "HEAD"}), head);
        EXPECT_EQ(report.head_after, head);
        EXPECT_EQ(names_of(seen),
                  (std::vector<std::string>{"checks", "lock", "recovery", "fetch", "record"}));
    }
}

// When the remote brought commits, the options form stashes and rebases,
// and the observer sees both.
TEST_F(PullSteps, PullThatRebasesStashesFirst) {
    make_repos();
    push_from_seeder(branch_, "news.txt", "news\n");
    write_bytes(worktree() / "draft.txt", "untracked\n");

    std::vector<PullStep> seen;
    PullBranchOptions options;
    options.on_step = [&](PullStep step, std::chrono::nanoseconds) { seen.push_back(step); };
    const PullReport report = pull_branch(branch_, worktree(), options);
    ASSERT_TRUE(report.result) << to_string(report.result.error());
    ASSERT_TRUE(report.stash_commit.has_value());
    EXPECT_EQ(*report.stash_commit, git_stdout(worktree(), {"rev-parse", "stash@{0}"}));
    EXPECT_EQ(read_text_normalized(worktree() / "news.txt"), "news\n");
    EXPECT_EQ(names_of(seen), (std::vector<std::string>{"checks", "lock", "recovery", "fetch",
                                                        "stash", "rebase", "record"}));
}

// A pull's rebase left stopped detaches HEAD. A pull of another branch must
// be refused from the branch the rebase is on, before the recovery stashes,
// aborts and counts anything.
TEST_F(PullSteps, WrongBranchIsRefusedBeforeTheRecoveryTouchesALeftRebase) {
    make_repos();
    make_modify_delete_conflict(worktree(), branch_, "seed.txt");
    const PullReport first = pull_branch(branch_, worktree(), PullBranchOptions{});
    ASSERT_EQ(first.failed_step, PullStep::Rebase);
    ASSERT_TRUE(first.rebase_left_stopped);
    write_bytes(worktree() / "late.txt", "written while the rebase was stopped\n");
    const SyncSettings recorded = load_sync_settings();

    const PullReport other = pull_branch("elsewhere", worktree(), PullBranchOptions{});
    EXPECT_EQ(testing::nonzero_stderr(other.result),
              "fatal: refusing to pull 'elsewhere': the working copy has '" + branch_ +
                  "' checked out\n");
    EXPECT_EQ(other.failed_step, PullStep::Checks);
    EXPECT_TRUE(other.refused);
    EXPECT_FALSE(other.aborted_earlier_rebase);
    EXPECT_TRUE(entry_exists(worktree() / ".git" / "rebase-merge"));
    EXPECT_EQ(git_stdout(worktree(), {"stash", "list"}), "");
    EXPECT_EQ(read_text_normalized(worktree() / "late.txt"),
              "written while the rebase was stopped\n");
    EXPECT_EQ(load_sync_settings(), recorded);

    // The branch the rebase is on is still pulled, and the recovery runs.
    const PullReport same = pull_branch(branch_, worktree(), PullBranchOptions{});
    EXPECT_TRUE(same.aborted_earlier_rebase);
}

// The options form records a failed fetch itself, once, in the home it was
// given; QEL_HOME's record is not touched. The two-argument form leaves a
// fetch failure unrecorded.
TEST_F(PullSteps, OptionsFormRecordsAFetchFailureOnceInTheHomeGiven) {
    make_repos();
    fs::rename(remote(), dir_.path() / "moved.git");
    const fs::path chosen = dir_.path() / "chosen-home";
    fs::create_directories(chosen);

    PullBranchOptions options;
    options.home = chosen;
    const PullReport report = pull_branch(branch_, worktree(), options);
    ASSERT_FALSE(report.result);
    EXPECT_EQ(report.failed_step, PullStep::Fetch);
    EXPECT_FALSE(report.refused);
    const SyncSettings recorded = load_sync_settings_in(chosen);
    EXPECT_EQ(recorded.consecutive_failures, 1u);
    ASSERT_TRUE(recorded.last_failure_reason.has_value());
    EXPECT_TRUE(recorded.last_failure_reason->starts_with("nonzero: "))
        << *recorded.last_failure_reason;
    EXPECT_FALSE(home_.has_settings_file());

    EXPECT_FALSE(pull_branch(branch_, worktree()));
    EXPECT_FALSE(home_.has_settings_file());
    EXPECT_EQ(load_sync_settings_in(chosen).consecutive_failures, 1u);
}

// A file created while the stash runs, after it has taken its snapshot
// (an editor saving a new file), is no change the stash holds: it must
// stay on disk, where `git stash --include-untracked` would clean it away
// with the ones it took. A clean filter on the untracked file the stash
// takes creates it at that very moment: the stash hashes the files it
// takes, and nothing else does.
TEST_F(PullSteps, AFileCreatedWhileTheStashRunsIsNotCleanedAway) {
    make_repos();
    push_from_seeder(branch_, "seed.txt", "seed v2\n");
    commit_file(worktree(), "other.txt", "one\n", "other file");
    write_bytes(worktree() / "other.txt", "two\n");
    write_bytes(worktree() / "taken.saver", "taken\n");
    const fs::path created = worktree() / "created-meanwhile.txt";
    fs::create_directories(worktree() / ".git" / "info");
    write_bytes(worktree() / ".git" / "info" / "attributes", "*.saver filter=saver\n");
    // Written where git runs its filters, the top of the working copy: a
    // relative name reaches git unchanged whichever way the test started it.
    git_ok(worktree(),
           {"config", "filter.saver.clean", "sh -c 'echo saved > created-meanwhile.txt; cat'"});

    PullBranchOptions options;
    const PullReport report = pull_branch(branch_, worktree(), options);
    ASSERT_TRUE(report.result) << to_string(report.result.error());
    ASSERT_TRUE(report.stash_commit);
    EXPECT_EQ(read_text_normalized(created), "saved\n") << "cleaned away by the stash";
    EXPECT_FALSE(entry_exists(worktree() / "taken.saver"));
    EXPECT_EQ(git_stdout(worktree(), {"show", "stash@{0}^3:taken.saver"}), "taken");
    EXPECT_EQ(git_stdout(worktree(), {"show", "stash@{0}:other.txt"}), "two");
    EXPECT_EQ(read_text_normalized(worktree() / "seed.txt"), "seed v2\n");
}

}  // namespace
}  // namespace qel
