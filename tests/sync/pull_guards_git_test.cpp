// What pull_branch refuses or leaves alone on real repositories, and what it
// reports: a branch that shares its name with a tag, operations the user
// has under way, an edit made while an earlier pull's rebase ran, a bare
// repository.

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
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
using testing::git_output;
using testing::git_stdout;
using testing::nonzero_stderr;
using testing::path_to_utf8;
using testing::read_text_normalized;
using testing::write_bytes;

std::string refusal(const std::string& branch, const std::string& why) {
    return "fatal: refusing to pull '" + branch + "': " + why + "\n";
}

// What a refused pull must leave as it was.
struct Snapshot {
    std::string status;
    std::string refs;
    std::string stash;
    std::string seed;
    bool operator==(const Snapshot&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Snapshot& s) {
    return out << "status:\n"
               << s.status << "\nrefs:\n"
               << s.refs << "\nstash:\n"
               << s.stash << "\nseed.txt: " << s.seed;
}

Snapshot snapshot(const fs::path& dir) {
    return {git_stdout(dir, {"status", "--porcelain=v2", "--branch", "--untracked-files=all"}),
            git_stdout(dir, {"for-each-ref", "--format=%(objectname) %(refname)"}),
            git_stdout(dir, {"stash", "list"}), read_text_normalized(dir / "seed.txt")};
}

using PullBranchGuards = testing::PullBranchGit;

TEST_F(PullBranchGuards, BranchSharingItsNameWithATagIsPulled) {
    make_repos();
    const std::string name = "v1.11.0";
    const std::string heads_ref = "refs/heads/" + name;
    // On the remote, the tag stays at the seed commit and the branch moves on.
    git_ok(seeder(), {"tag", name});
    git_ok(seeder(), {"push", "-q", "origin", "refs/tags/" + name});
    git_ok(seeder(), {"checkout", "-q", "-b", name});
    commit_file(seeder(), "release.txt", "release 1\n", "release 1");
    git_ok(seeder(), {"push", "-q", "origin", heads_ref + ":" + heads_ref});
    git_ok(worktree(), {"fetch", "-q", "origin", "+" + heads_ref + ":refs/remotes/origin/" + name});
    git_ok(worktree(), {"checkout", "-q", "-b", name, "refs/remotes/origin/" + name});
    commit_file(seeder(), "release.txt", "release 2\n", "release 2");
    git_ok(seeder(), {"push", "-q", "origin", heads_ref + ":" + heads_ref});
    const std::string tip = git_stdout(remote(), {"rev-parse", heads_ref});
    ASSERT_NE(tip, git_stdout(remote(), {"rev-parse", "refs/tags/" + name + "^{commit}"}));

    const PullReport report = pull_branch(name, worktree(), PullBranchOptions{});
    ASSERT_TRUE(report.result) << to_string(report.result.error());
    EXPECT_EQ(git_stdout(worktree(), {"rev-parse", "HEAD"}), tip);
    EXPECT_EQ(git_stdout(worktree(), {"rev-parse", "refs/remotes/origin/" + name}), tip);
    EXPECT_EQ(read_text_normalized(worktree() / "release.txt"), "release 2\n");
    EXPECT_EQ(report.head_after, tip);
}

struct OperationCase {
    std::string name;
    std::function<void(const fs::path& clone)> start;
    std::string why;  // after "<operation> is in progress in <dir>; "
};

// A user's rebase, `git am`, merge, cherry-pick, revert or bisect: the pull
// changes nothing and says how to end it.
TEST_F(PullBranchGuards, OperationsInProgressAreLeftAlone) {
    make_repos();
    // "side" and the branch change seed.txt each its own way, so that
    // bringing one onto the other stops on a conflict.
    git_ok(seeder(), {"checkout", "-q", "-b", "side"});
    commit_file(seeder(), "seed.txt", "side\n", "side change");
    git_ok(seeder(), {"push", "-q", "origin", "side"});
    git_ok(seeder(), {"checkout", "-q", branch_});

    const auto stopped = [](const fs::path& clone, const std::vector<std::string>& args) {
        ASSERT_NE(git_output(clone, args).exit_code, 0u) << "expected a stop on a conflict";
    };
    const std::vector<OperationCase> cases = {
        {"rebase",
         [&](const fs::path& clone) {
             stopped(clone, {"rebase", "origin/side"});
             // The user was resolving the conflict by hand.
             write_bytes(clone / "seed.txt", "resolved by hand, half done\n");
         },
         "a rebase is in progress in {}; finish it with `git rebase --continue` or abort it with "
         "`git rebase --abort`"},
        {"am",
         [&](const fs::path& clone) {
             const std::string patch =
                 git_stdout(clone, {"format-patch", "-1", "origin/side", "-o", "."});
             stopped(clone, {"am", patch});
         },
         "`git am` is in progress in {}; finish it with `git am --continue` or abort it with `git "
         "am --abort`"},
        {"merge",
         [&](const fs::path& clone) {
             stopped(clone, {"merge", "-q", "origin/side"});
         },
         "a merge is in progress in {}; finish it with `git commit` or abort it with `git merge "
         "--abort`"},
        {"cherry-pick",
         [&](const fs::path& clone) {
             stopped(clone, {"cherry-pick", "origin/side"});
         },
         "a cherry-pick is in progress in {}; finish it with `git cherry-pick --continue` or abort "
         "it with `git cherry-pick --abort`"},
        {"revert",
         [&](const fs::path& clone) {
             commit_file(clone, "seed.txt", "main 2\n", "main 2");
             stopped(clone, {"revert", "--no-edit", "HEAD~1"});
         },
         "a revert is in progress in {}; finish it with `git revert --continue` or abort it with "
         "`git revert --abort`"},
        {"bisect",
         [&](const fs::path& clone) {
             git_ok(clone, {"bisect", "start"});
         },
         "a bisect is in progress in {}; end it with `git bisect reset`"},
        {"bisect testing a commit",
         [&](const fs::path& clone) {
             git_ok(clone, {"bisect", "start"});
             git_ok(clone, {"checkout", "-q", "--detach"});
         },
         "a bisect is in progress in {}; end it with `git bisect reset`"},
    };
    for (const OperationCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path clone = dir_.path() / ("clone-" + c.name);
        testing::clone_repo(remote(), clone);
        git_ok(clone, {"fetch", "-q", "origin", "side"});
        commit_file(clone, "seed.txt", "main\n", "main change");
        c.start(clone);
        const Snapshot before = snapshot(clone);

        const PullReport report = pull_branch(branch_, clone, PullBranchOptions{});
        std::string why = c.why;
        why.replace(why.find("{}"), 2, path_to_utf8(clone));
        EXPECT_EQ(nonzero_stderr(report.result), refusal(branch_, why));
        EXPECT_EQ(report.failed_step, PullStep::Recovery);
        EXPECT_FALSE(report.aborted_earlier_rebase);
        EXPECT_EQ(snapshot(clone), before);
        EXPECT_FALSE(home_.has_settings_file());
    }
}

// A file written while the pull's rebase runs makes git stop ("would be
// overwritten"). The next pull aborts that rebase, which resets the working
// copy hard: the edit must be in a stash entry first. A post-checkout hook,
// which the rebase runs when it moves to the fetched commit, writes the
// file once.
TEST_F(PullBranchGuards, EditMadeWhileThePullRanSurvivesTheNextPull) {
    make_repos();
    commit_file(worktree(), "late.txt", "committed\n", "add late.txt");
    push_from_seeder(branch_, "seed.txt", "seed v2\n");
    write_bytes(worktree() / ".git" / "hooks" / "post-checkout",
                "#!/bin/sh\n"
                "if [ ! -e .git/qel-test-edited ]; then\n"
                "  printf 'edited while the pull ran\\n' >late.txt\n"
                "  : >.git/qel-test-edited\n"
                "fi\n");
    // Made executable by a shell on git's side: on the Windows lane the file
    // is written through Wine, which gives it no execute bit.
    git_ok(worktree(), {"-c", "alias.arm=!chmod +x .git/hooks/post-checkout", "arm"});

    const PullReport first = pull_branch(branch_, worktree(), PullBranchOptions{});
    ASSERT_FALSE(first.result);
    ASSERT_EQ(first.failed_step, PullStep::Rebase);
    EXPECT_TRUE(first.rebase_left_stopped);
    ASSERT_TRUE(entry_exists(worktree() / ".git" / "rebase-merge"));
    ASSERT_EQ(read_text_normalized(worktree() / "late.txt"), "edited while the pull ran\n");

    const PullReport second = pull_branch(branch_, worktree(), PullBranchOptions{});
    ASSERT_TRUE(second.result) << to_string(second.result.error());
    EXPECT_TRUE(second.aborted_earlier_rebase);
    ASSERT_TRUE(second.set_aside_commit.has_value());
    // Untracked files sit in the third parent of a stash commit.
    EXPECT_EQ(git_output(worktree(), {"show", *second.set_aside_commit + "^3:late.txt"}).out,
              "edited while the pull ran\n");
    EXPECT_EQ(git_stdout(worktree(), {"rev-parse", "stash@{0}"}), *second.set_aside_commit);
    EXPECT_EQ(read_text_normalized(worktree() / "seed.txt"), "seed v2\n");
    EXPECT_EQ(load_sync_settings().recovered_aborts, 1u);
}

// A conflict the pull's rebase stopped on, half resolved by the user: git
// will not stash unmerged paths as they are, and the abort must still lose
// nothing.
TEST_F(PullBranchGuards, HalfResolvedConflictIsSetAsideBeforeTheAbort) {
    make_repos();
    make_modify_delete_conflict(worktree(), branch_, "seed.txt");
    const PullReport first = pull_branch(branch_, worktree(), PullBranchOptions{});
    ASSERT_EQ(first.failed_step, PullStep::Rebase);
    ASSERT_TRUE(first.rebase_left_stopped);
    write_bytes(worktree() / "seed.txt", "half resolved\n");

    const PullReport second = pull_branch(branch_, worktree(), PullBranchOptions{});
    EXPECT_EQ(second.failed_step, PullStep::Rebase);  // the same conflict again
    EXPECT_TRUE(second.aborted_earlier_rebase);
    ASSERT_TRUE(second.set_aside_commit.has_value());
    EXPECT_EQ(git_output(worktree(), {"show", *second.set_aside_commit + ":seed.txt"}).out,
              "half resolved\n");
}

TEST_F(PullBranchGuards, BareRepositoryIsRefusedUntouched) {
    make_repos();
    git_ok(remote(), {"remote", "add", "origin", path_to_utf8(seeder())});
    push_from_seeder(branch_, "seed.txt", "seed v2\n");
    git_ok(seeder(), {"commit", "-q", "--allow-empty", "-m", "not pushed"});
    const std::string refs_before =
        git_stdout(remote(), {"for-each-ref", "--format=%(objectname) %(refname)"});

    const PullReport report = pull_branch(branch_, remote(), PullBranchOptions{});
    EXPECT_EQ(nonzero_stderr(report.result),
              refusal(branch_, path_to_utf8(remote()) +
                                   " is a bare repository, with no working copy to pull into"));
    EXPECT_EQ(report.failed_step, PullStep::Checks);
    EXPECT_EQ(git_stdout(remote(), {"for-each-ref", "--format=%(objectname) %(refname)"}),
              refs_before);
    EXPECT_FALSE(entry_exists(remote() / "FETCH_HEAD"));
    EXPECT_FALSE(home_.has_settings_file());
}

TEST_F(PullBranchGuards, ReportTellsWhatThePullDid) {
    make_repos();
    const std::string before = git_stdout(worktree(), {"rev-parse", "HEAD"});
    push_from_seeder(branch_, "seed.txt", "seed v2\n");
    write_bytes(worktree() / "notes.txt", "untracked notes\n");

    const PullReport behind = pull_branch(branch_, worktree(), PullBranchOptions{});
    ASSERT_TRUE(behind.result) << to_string(behind.result.error());
    EXPECT_FALSE(behind.failed_step.has_value());
    EXPECT_EQ(behind.head_before, before);
    EXPECT_EQ(behind.head_after, git_stdout(seeder(), {"rev-parse", "HEAD"}));
    ASSERT_TRUE(behind.stash_commit.has_value());
    EXPECT_EQ(*behind.stash_commit, git_stdout(worktree(), {"rev-parse", "stash@{0}"}));
    EXPECT_FALSE(behind.aborted_earlier_rebase);
    EXPECT_FALSE(behind.set_aside_commit.has_value());
    EXPECT_FALSE(behind.rebase_left_stopped);

    // Up to date and clean: nothing stashed, nothing moved, still recorded.
    SyncSettings failing;
    failing.consecutive_failures = 3;
    failing.last_failure_reason = "timeout";
    ASSERT_TRUE(save_sync_settings(failing).has_value());
    const PullReport again = pull_branch(branch_, worktree(), PullBranchOptions{});
    ASSERT_TRUE(again.result) << to_string(again.result.error());
    EXPECT_EQ(again.head_before, behind.head_after);
    EXPECT_EQ(again.head_after, behind.head_after);
    EXPECT_FALSE(again.stash_commit.has_value());
    EXPECT_EQ(load_sync_settings().consecutive_failures, 0u);
    EXPECT_FALSE(load_sync_settings().last_failure_reason.has_value());
}

}  // namespace
}  // namespace qel
