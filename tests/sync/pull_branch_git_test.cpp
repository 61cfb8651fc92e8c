// pull_branch on real repositories: a bare remote, a seeder that pushes to
// it and a worktree clone whose branch has no upstream tracking.

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include <qel_sync/sync/branch_name.hpp>
#include <qel_sync/sync/pull.hpp>
#include <qel_sync/tamber/settings_store.hpp>
#include <qel_sync/text/utf8.hpp>

#include "pull_git_repos.hpp"
#include "pull_result.hpp"
#include "sync/timestamp.hpp"
#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "sync_fixtures/native_text.hpp"
#include "sync_fixtures/quoted_form.hpp"
#include "sync_fixtures/temp_dir.hpp"
#include "sync_fixtures/temporary_home.hpp"

namespace qel {
namespace {

namespace fs = std::filesystem;
using testing::commit_file;
using testing::entry_exists;
using testing::git_ok;
using testing::git_output;
using testing::nonzero_stderr;
using testing::PullBranchGit;
using testing::read_text_normalized;
using testing::write_bytes;

// Without an upstream, a bare git pull has nothing to tell it what to fetch, so success here means
// pull_branch passes the remote and the branch itself.
TEST_F(PullBranchGit, CleanWorktreeWithoutUpstreamGetsTheRemoteCommit) {
    make_repos();
    push_from_seeder(branch_, "seed.txt", "seed v2\n");

    const PullResult result = pull_branch(branch_, worktree());
    ASSERT_TRUE(result) << to_string(result.error());
    EXPECT_EQ(read_text_normalized(worktree() / "seed.txt"), "seed v2\n");
    // A clean tree must not leave a stash entry behind, not even an empty one.
    EXPECT_EQ(testing::git_stdout(worktree(), {"stash", "list"}), "");

    // Checked before loading, so that the zero and the empty fields below describe a file the pull
    // really wrote. A success with no earlier failure still writes settings, unlike the fetch
    // failures further down.
    ASSERT_TRUE(home_.has_settings_file());
    const SyncSettings s = load_sync_settings();
    EXPECT_EQ(s.consecutive_failures, 0u);
    EXPECT_FALSE(s.last_failure_reason.has_value());
    EXPECT_FALSE(s.last_failure_ts.has_value());
    EXPECT_FALSE(s.next_retry_after_ts.has_value());
}

// Local edits are stashed before the pull and stay there: afterwards the worktree shows the
// remote's content, and both the tracked edit and the untracked file can be read only from the
// stash.
TEST_F(PullBranchGit, LocalChangesEndUpInTheNewestStashEntry) {
    make_repos();
    // An older entry, so that "newest" means something.
    write_bytes(worktree() / "seed.txt", "older stash\n");
    // The stash also puts seed.txt back to its committed content, so the next write is a separate
    // edit and not part of this entry.
    git_ok(worktree(), {"stash"});
    write_bytes(worktree() / "seed.txt", "edited locally\n");
    write_bytes(worktree() / "notes.txt", "untracked notes\n");
    push_from_seeder(branch_, "seed.txt", "seed v2\n");

    const PullResult result = pull_branch(branch_, worktree());
    ASSERT_TRUE(result) << to_string(result.error());
    EXPECT_EQ(read_text_normalized(worktree() / "seed.txt"), "seed v2\n");
    // Its absence shows two things: untracked files are stashed as well, and the stash is not
    // popped after a successful pull.
    EXPECT_FALSE(entry_exists(worktree() / "notes.txt"));

    EXPECT_EQ(git_output(worktree(), {"show", "stash@{0}:seed.txt"}).out, "edited locally\n");
    // Untracked files sit in the third parent of a stash commit.
    EXPECT_EQ(git_output(worktree(), {"show", "stash@{0}^3:notes.txt"}).out, "untracked notes\n");
    // The older entry moved from index 0 to exactly 1, so the pull pushed one entry and dropped
    // none.
    EXPECT_EQ(git_output(worktree(), {"show", "stash@{1}:seed.txt"}).out, "older stash\n");
}

// A fetch that fails is returned to the caller with git's stderr but is not counted: no settings
// file appears. Compare the conflict test below, where the failure comes after the fetch and is
// recorded.
TEST_F(PullBranchGit, NoRepositoryFailsTheFetchAndRecordsNothing) {
    const fs::path empty = dir_.path() / "empty";
    fs::create_directories(empty);
    // One directory exists but holds no repository, the other does not exist at all. Both must
    // come back as an ordinary nonzero result.
    for (const fs::path& place : {empty, dir_.path() / "missing"}) {
        const PullResult result = pull_branch("main", place);
        EXPECT_FALSE(nonzero_stderr(result).empty()) << place;
        EXPECT_FALSE(home_.has_settings_file()) << place;
    }
}

TEST_F(PullBranchGit, MissingRemoteFailsTheFetchAndRecordsNothing) {
    make_repos();
    // Nothing is ever created at gone.git, so the fetch fails locally and needs no network.
    git_ok(worktree(),
           {"remote", "set-url", "origin", testing::path_to_utf8(dir_.path() / "gone.git")});
    // Values other than the defaults catch both mistakes: counting this failure would turn 2 into
    // 3, and treating the pull as a success would reset it to 0.
    SyncSettings before;
    before.consecutive_failures = 2;
    before.last_failure_reason = "timeout";
    ASSERT_TRUE(save_sync_settings(before).has_value());

    const PullResult result = pull_branch(branch_, worktree());
    EXPECT_FALSE(nonzero_stderr(result).empty());
    EXPECT_EQ(load_sync_settings(), before);
}

TEST_F(PullBranchGit, ConflictIsRecordedAndTheNextPullAbortsItFirst) {
    make_repos();
    make_modify_delete_conflict(worktree(), branch_, "seed.txt");

    const PullResult first = pull_branch(branch_, worktree());
    const std::string first_stderr = nonzero_stderr(first);
    // git keeps the state of a stopped rebase in this directory. The failing pull leaves it in
    // place, and cleaning up is the job of the next pull.
    EXPECT_TRUE(entry_exists(worktree() / ".git" / "rebase-merge"));
    SyncSettings s = load_sync_settings();
    EXPECT_EQ(s.consecutive_failures, 1u);
    EXPECT_EQ(s.recovered_aborts, 0u);
    // The stored reason is the stderr without surrounding white space, while the result keeps it
    // untrimmed, hence the trim on the expected side only.
    EXPECT_EQ(s.last_failure_reason, "nonzero: " + std::string(trim_white_space(first_stderr)));
    ASSERT_TRUE(s.last_failure_ts.has_value());
    // The expected time is derived from the recorded failure time, not from the clock, so a slow
    // run cannot break the comparison. One failure gives an offset of 60, the second in a row
    // gives 300.
    EXPECT_EQ(s.next_retry_after_ts, timestamp_after(*s.last_failure_ts, 60));

    // Without the abort, git would refuse to start a second rebase and say
    // so; with it, the same conflict comes back.
    const PullResult second = pull_branch(branch_, worktree());
    EXPECT_EQ(nonzero_stderr(second), first_stderr);
    s = load_sync_settings();
    // The abort has its own counter and does not touch the failure streak: recovered_aborts goes
    // from 0 to 1 while consecutive_failures goes on from 1 to 2 instead of starting again.
    EXPECT_EQ(s.recovered_aborts, 1u);
    EXPECT_EQ(s.consecutive_failures, 2u);
    ASSERT_TRUE(s.last_failure_ts.has_value());
    EXPECT_EQ(s.next_retry_after_ts, timestamp_after(*s.last_failure_ts, 300));
}

// In a linked worktree .git is a file with a "gitdir:" line, and the rebase state lies in the
// directory it names. Recovery that looked only for .git/rebase-merge under the worktree would
// miss it, and the second pull would fail differently.
TEST_F(PullBranchGit, LinkedWorktreeRebaseIsFoundThroughItsGitdirFile) {
    make_repos();
    // A second branch is needed because git refuses to check out one branch in two worktrees at
    // once.
    git_ok(seeder(), {"checkout", "-q", "-b", "side"});
    push_from_seeder("side", "side.txt", "side\n");
    const fs::path linked = dir_.path() / "linked";
    git_ok(worktree(), {"fetch", "-q", "origin"});
    git_ok(worktree(),
           {"worktree", "add", "-q", "-b", "side", testing::path_to_utf8(linked), "origin/side"});
    // Creating a branch from origin/side sets up tracking by default; removing it restores the
    // condition the other tests run under.
    git_ok(linked, {"branch", "--unset-upstream"});
    ASSERT_TRUE(fs::is_regular_file(linked / ".git"));
    make_modify_delete_conflict(linked, "side", "side.txt");

    const PullResult first = pull_branch("side", linked);
    const std::string first_stderr = nonzero_stderr(first);
    // The state belongs to the main clone's .git, in a subdirectory named after the linked
    // worktree.
    EXPECT_TRUE(entry_exists(worktree() / ".git" / "worktrees" / "linked" / "rebase-merge"));
    EXPECT_EQ(load_sync_settings().recovered_aborts, 0u);

    const PullResult second = pull_branch("side", linked);
    EXPECT_EQ(nonzero_stderr(second), first_stderr);
    EXPECT_EQ(load_sync_settings().recovered_aborts, 1u);
    EXPECT_EQ(load_sync_settings().consecutive_failures, 2u);
}

// Cutting the name at a slash, for instance down to "topic", would ask the remote for a branch it
// does not have.
TEST_F(PullBranchGit, BranchNameWithSlashIsPulledWhole) {
    make_repos();
    const std::string topic = "group/sub/topic";
    git_ok(seeder(), {"checkout", "-q", "-b", topic});
    push_from_seeder(topic, "topic.txt", "topic\n");
    git_ok(worktree(), {"fetch", "-q", "origin"});
    git_ok(worktree(), {"checkout", "-q", "-b", topic, "origin/" + topic});
    git_ok(worktree(), {"branch", "--unset-upstream"});
    // Pushed after the local branch was created, so the worktree is one commit behind and the pull
    // has something to bring.
    push_from_seeder(topic, "topic.txt", "topic v2\n");

    const PullResult result = pull_branch(topic, worktree());
    ASSERT_TRUE(result) << to_string(result.error());
    EXPECT_EQ(read_text_normalized(worktree() / "topic.txt"), "topic v2\n");
}

// The path reaches git in its native form: a directory whose name is not
// valid Unicode must not turn into another directory on the way.
TEST_F(PullBranchGit, WorktreePathThatIsNotUnicodeReachesGitUnchanged) {
    // A test body is not a template, so the branch not taken must still compile where paths are
    // made of wide characters.
    if constexpr (!std::is_same_v<fs::path::value_type, char>) {
        GTEST_SKIP() << "only byte-string paths can be ill-formed UTF-8";
    } else {
        make_repos();
        // The byte 0xff never occurs in UTF-8, so any round trip through Unicode text would change
        // or reject this name.
        const fs::path odd = dir_.path() / fs::path(std::string("work\xff"
                                                                "tree"));
        fs::rename(worktree(), odd);
        push_from_seeder(branch_, "seed.txt", "seed v2\n");

        const PullResult result = pull_branch(branch_, odd);
        ASSERT_TRUE(result) << to_string(result.error());
        EXPECT_EQ(read_text_normalized(odd / "seed.txt"), "seed v2\n");
    }
}

// Passed to git fetch as it stands, this name would be read as an option naming a command to run,
// and the marker file would show that it ran.
TEST_F(PullBranchGit, OptionLikeBranchNameRunsNothing) {
    make_repos();
    const fs::path marker = dir_.path() / "upload-pack-ran";
    const std::string name = "--upload-pack=touch " + testing::path_to_utf8(marker);

    const PullResult result = pull_branch(name, worktree());
    EXPECT_EQ(nonzero_stderr(result), "fatal: '" + name + "' is not a valid branch name\n");
    EXPECT_FALSE(entry_exists(marker));
    EXPECT_FALSE(home_.has_settings_file());
}

TEST_F(PullBranchGit, RefspecLikeBranchNameMovesNoRef) {
    make_repos();
    // The remote must really have a branch "a". Otherwise a fetch of "a:b" would fail anyway and
    // the checks below would pass without proving anything.
    git_ok(seeder(), {"push", "-q", "origin", branch_ + ":refs/heads/a"});

    const PullResult result = pull_branch("a:b", worktree());
    EXPECT_EQ(nonzero_stderr(result), "fatal: 'a:b' is not a valid branch name\n");
    // As a refspec, "a:b" would store the remote's "a" in the local branch "b". A nonzero exit
    // from rev-parse means that the ref does not exist.
    EXPECT_NE(git_output(worktree(), {"rev-parse", "--verify", "-q", "refs/heads/b"}).exit_code,
              0u);
    EXPECT_NE(
        git_output(worktree(), {"rev-parse", "--verify", "-q", "refs/remotes/origin/a"}).exit_code,
        0u);
    EXPECT_FALSE(home_.has_settings_file());
}

// Our rules against git's own, and our refusal against git's wording.
TEST_F(PullBranchGit, BranchNameRulesAgreeWithGit) {
    // The list carries no expected verdicts, since git supplies them at run time. Some literals
    // are split because a hex escape takes in every hex digit after it: "\x01b" would be the
    // single character 0x1b.
    const std::vector<std::string> names = {"main",
                                            "feature/x",
                                            "group/sub/topic",
                                            "a-b_c",
                                            "v1.2",
                                            "a@b",
                                            "a/@/b",
                                            "x.lockx",
                                            "\xe6\x97\xa5\xe6\x9c\xac",
                                            "a{b}",
                                            "refs/heads/x",
                                            "a#b",
                                            "a'b",
                                            "a\"b",
                                            "a!b",
                                            "a%b",
                                            "",
                                            "-",
                                            "-x",
                                            "--upload-pack=touch /tmp/x",
                                            "HEAD",
                                            "a..b",
                                            "..",
                                            "a:b",
                                            "a b",
                                            "a~1",
                                            "a^",
                                            "a?",
                                            "a*",
                                            "a[b",
                                            "a\\b",
                                            "a\tb",
                                            "a\nb",
                                            std::string("a\x01"
                                                        "b"),
                                            "a\x7f"
                                            "b",
                                            "a@{1}",
                                            "@{-1}",
                                            "@{upstream}",
                                            "a/",
                                            "a.",
                                            "a.lock",
                                            "a/b.lock",
                                            ".a",
                                            "a/.b",
                                            "a//b",
                                            "/a",
                                            "a/./b",
                                            "./a",
                                            "a/.."};
    // Never created, so a name that slipped past the check would fail on the path with another
    // message than the one compared below.
    const fs::path nowhere = dir_.path() / "nowhere";
    for (const std::string& name : names) {
        // No repository is made in this test, so forms such as "@{-1}" have no earlier branch to
        // expand to and are judged as plain names.
        const testing::CapturedOutput git =
            git_output(dir_.path(), {"check-ref-format", "--branch", name});
        const bool git_accepts = git.exit_code == 0;
        EXPECT_EQ(is_valid_branch_name(name), git_accepts) << testing::quote_text(name);
        if (!git_accepts) {
            // Only refused names are pulled, and the whole stderr is compared, final newline
            // included.
            EXPECT_EQ(nonzero_stderr(pull_branch(name, nowhere)), git.err)
                << testing::quote_text(name);
        }
    }
    // Stricter than git on purpose: a lone "@" means HEAD in a refspec, a
    // leading '+' marks a forced fetch, and names that are not UTF-8 cannot
    // reach git unchanged everywhere.
    EXPECT_FALSE(is_valid_branch_name("@"));
    EXPECT_FALSE(is_valid_branch_name("+main"));
    EXPECT_FALSE(is_valid_branch_name("+"));
    // Only a leading '+' has a meaning in a refspec; inside a name it is an ordinary character.
    EXPECT_TRUE(is_valid_branch_name("a+b"));
    EXPECT_FALSE(is_valid_branch_name("bad\xff"));
    // One check at the end covers all the refused pulls above, as a write by any of them would
    // have left the file behind.
    EXPECT_FALSE(home_.has_settings_file());
}

}  // namespace
}  // namespace qel
