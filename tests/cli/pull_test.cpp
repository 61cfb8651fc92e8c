// `pull` end to end on real repositories: a bare remote, a seeder that
// pushes to it and a worktree clone one commit behind.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <qel_sync/tamber/settings_store.hpp>

#include "fake_git/fake_git_fixture.hpp"
#include "sync/timestamp.hpp"
#include "sync_fixtures/fixture_failure.hpp"
#include "sync_fixtures/fixture_process.hpp"
#include "sync_fixtures/fixture_test.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "sync_fixtures/native_text.hpp"
#include "tool_test_support.hpp"

namespace qel::testing {
namespace {

namespace fs = std::filesystem;

// A test directory as the paste-safe hint writes it: as it is when it holds
// only characters no shell treats specially, else quoted for the platform's
// shells: single quotes for POSIX shells, double quotes on Windows, where
// cmd.exe takes single quotes as part of the name.
std::string in_hint(const std::string& dir) {
#ifdef _WIN32
    const char* plain_characters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789\\/._-:";
    const char quote = '"';
#else
    const char* plain_characters =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-";
    const char quote = '\'';
#endif
    const bool plain = dir.find_first_not_of(plain_characters) == std::string::npos;
    return plain ? dir : quote + dir + quote;
}

// The current directory for the life of the object; the test lock (held by
// TemporaryHome) keeps other tests from seeing it.
class CurrentDirectory {
  public:
    explicit CurrentDirectory(const fs::path& dir) : previous_(fs::current_path()) {
        fs::current_path(dir);
    }
    ~CurrentDirectory() {
        std::error_code ignored;
        fs::current_path(previous_, ignored);
    }
    CurrentDirectory(const CurrentDirectory&) = delete;
    CurrentDirectory& operator=(const CurrentDirectory&) = delete;

  private:
    fs::path previous_;
};

class ToolPull : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!git_available()) {
            // Under Wine no Windows git is installed; the fake git tests
            // below and in the other files cover the tool there.
            GTEST_SKIP() << "git cannot be run here (not on PATH, or a Windows build under Wine)";
        }
    }
};

TEST_F(ToolPull, BringsAWorktreeBehindItsRemoteUpToDate) {
    run_fixture_test([] {
        const TemporaryHome home;
        const BehindRepos repos;
        // No -C and no branch: the current directory and its branch.
        const CurrentDirectory inside(repos.worktree());
        const std::string before = git_stdout(repos.worktree(), {"rev-parse", "--short", "HEAD"});
        const ChildOutput run = run_tool({"pull"});
        EXPECT_EQ(run.exit_code, 0u) << run.err;
        EXPECT_EQ(run.err, "");
        const std::string hash = git_stdout(repos.worktree(), {"rev-parse", "--short", "HEAD"});
        EXPECT_EQ(run.out, path_to_utf8(fs::current_path()) + ": " + repos.branch() +
                               ": 1 new commit, " + before + " \u2192 " + hash + "\n");
        // Nothing new the second time.
        const ChildOutput again = run_tool({"pull"});
        EXPECT_EQ(again.out, path_to_utf8(fs::current_path()) + ": " + repos.branch() +
                                 ": unchanged at " + hash + "\n");
        EXPECT_EQ(read_text_normalized(repos.worktree() / "seed.txt"), "seed v2\n");
        EXPECT_EQ(git_stdout(repos.worktree(), {"rev-parse", "HEAD"}),
                  git_stdout(repos.seeder(), {"rev-parse", "HEAD"}));
        EXPECT_FALSE(load_sync_settings().last_failure_reason.has_value());
    });
}

// With no branch named, the branch checked out is the one pulled, even
// where a tag of the same name makes git's short form "heads/<branch>".
TEST_F(ToolPull, TheCheckedOutBranchIsPulledWhenATagSharesItsName) {
    run_fixture_test([] {
        const TemporaryHome home;
        const BehindRepos repos;
        git_stdout(repos.worktree(), {"tag", repos.branch()});
        const ChildOutput run = run_tool({"pull", "-C", repos.worktree_arg()});
        EXPECT_EQ(run.exit_code, 0u) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(
            run.out.rfind(repos.worktree_arg() + ": " + repos.branch() + ": 1 new commit, ", 0), 0u)
            << run.out;
        EXPECT_EQ(git_stdout(repos.worktree(), {"rev-parse", "HEAD"}),
                  git_stdout(repos.seeder(), {"rev-parse", "HEAD"}));
    });
}

// Both lines show commits as git abbreviates them in the repository, here
// to nine digits (core.abbrev): "a → b" as "unchanged at".
TEST_F(ToolPull, CommitsAreShownAtGitsOwnLengthInEveryLine) {
    run_fixture_test([] {
        const TemporaryHome home;
        const BehindRepos repos;
        git_stdout(repos.worktree(), {"config", "core.abbrev", "9"});
        const std::string before = git_stdout(repos.worktree(), {"rev-parse", "HEAD"});
        const ChildOutput run = run_tool({"pull", "-C", repos.worktree_arg()});
        EXPECT_EQ(run.exit_code, 0u) << run.err;
        const std::string after = git_stdout(repos.worktree(), {"rev-parse", "HEAD"});
        const std::string prefix = repos.worktree_arg() + ": " + repos.branch();
        EXPECT_EQ(run.out, prefix + ": 1 new commit, " + before.substr(0, 9) + " \u2192 " +
                               after.substr(0, 9) + "\n");
        EXPECT_EQ(run_tool({"pull", "-C", repos.worktree_arg()}).out,
                  prefix + ": unchanged at " + after.substr(0, 9) + "\n");
    });
}

TEST_F(ToolPull, LocalChangesGoToTheStashAndTheLineSaysHowToGetThemBack) {
    run_fixture_test([] {
        const TemporaryHome home;
        const BehindRepos repos;
        write_bytes(repos.worktree() / "notes.txt", "mine\n");
        const std::string wt = repos.worktree_arg();

        const std::string before = git_stdout(repos.worktree(), {"rev-parse", "--short", "HEAD"});
        const ChildOutput run = run_tool({"pull", "-C", wt});
        EXPECT_EQ(run.exit_code, 0u) << run.err;
        const std::string hash = git_stdout(repos.worktree(), {"rev-parse", "--short", "HEAD"});
        EXPECT_EQ(run.out, wt + ": " + repos.branch() + ": 1 new commit, " + before + " \u2192 " +
                               hash +
                               "; local changes were put in the stash (stash@{0}), get them back "
                               "with `git -C " +
                               in_hint(wt) + " stash pop`\n");
        EXPECT_FALSE(fs::exists(repos.worktree() / "notes.txt"));
        EXPECT_EQ(read_text_normalized(repos.worktree() / "seed.txt"), "seed v2\n");

        // The advice works.
        git_ok(repos.worktree(), {"stash", "pop"});
        EXPECT_EQ(read_text_normalized(repos.worktree() / "notes.txt"), "mine\n");

        // A clean pull says nothing of the stash, though an old entry is
        // still there.
        git_ok(repos.worktree(), {"stash", "push", "--include-untracked"});
        const ChildOutput again = run_tool({"pull", "-C", wt});
        EXPECT_EQ(again.exit_code, 0u) << again.err;
        EXPECT_EQ(again.out.find("stash"), std::string::npos) << again.out;
    });
}

TEST_F(ToolPull, AConflictFailsWithTheReasonAndStatusShowsItWithTheRetryTime) {
    run_fixture_test([] {
        const TemporaryHome home;
        const BehindRepos repos;
        // The remote deletes the file the worktree changes: a conflict
        // "-X theirs" does not settle.
        git_ok(repos.seeder(), {"rm", "-q", "seed.txt"});
        git_ok(repos.seeder(), {"commit", "-q", "-m", "remove seed"});
        git_ok(repos.seeder(), {"push", "origin", repos.branch()});
        commit_file(repos.worktree(), "seed.txt", "local\n", "local change");
        const std::string wt = repos.worktree_arg();

        const ChildOutput run = run_tool({"pull", "-C", wt, repos.branch()});
        EXPECT_EQ(run.exit_code, 1u) << run.out << run.err;
        EXPECT_EQ(run.out, "");
        const std::string prefix = wt + ": " + repos.branch() + " not pulled: ";
        EXPECT_EQ(run.err.rfind(prefix, 0), 0u) << run.err;
        EXPECT_TRUE(
            run.err.ends_with("; the rebase stopped on a conflict and is left in "
                              "progress, the next pull aborts it\n"))
            << run.err;
        EXPECT_NE(run.err.find("could not apply"), std::string::npos) << run.err;
        // Plain words: git's message, not the diagnostic form, and not the
        // advice to finish the rebase by hand that the next pull undoes.
        EXPECT_EQ(run.err.find("Nonzero"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("hint:"), std::string::npos) << run.err;

        const SyncSettings record = load_sync_settings();
        ASSERT_TRUE(record.next_retry_after_ts.has_value());
        ASSERT_TRUE(record.last_failure_reason.has_value());
        const ChildOutput status = run_tool({"status"});
        EXPECT_EQ(status.exit_code, 0u);
        EXPECT_NE(status.out.find("consecutive failures: 1\n"), std::string::npos) << status.out;
        EXPECT_NE(status.out.find("last failure reason:  nonzero: "), std::string::npos)
            << status.out;
        EXPECT_NE(status.out.find("could not apply"), std::string::npos) << status.out;
        EXPECT_NE(status.out.find("next retry:           " + *record.next_retry_after_ts + " (in "),
                  std::string::npos)
            << status.out;

        // The rebase was left half-finished with HEAD detached; the branch
        // is still found, and the next pull's recovery aborts the rebase.
        const ChildOutput retry = run_tool({"pull", "-C", wt});
        EXPECT_EQ(retry.exit_code, 1u);
        EXPECT_EQ(retry.err.rfind(prefix, 0), 0u) << retry.err;
        // Nothing hidden: the line says the stopped rebase was aborted and
        // where the working copy's changes went.
        EXPECT_NE(retry.err.find("; the rebase an earlier pull left stopped was aborted, and the "
                                 "changes in the working copy then were put in the stash as "),
                  std::string::npos)
            << retry.err;
        const SyncSettings after = load_sync_settings();
        EXPECT_EQ(after.consecutive_failures, 2u);
        EXPECT_EQ(after.recovered_aborts, 1u);
    });
}

TEST_F(ToolPull, AnotherBranchCheckedOutIsRefusedAndLeftAlone) {
    run_fixture_test([] {
        const TemporaryHome home;
        const BehindRepos repos;
        git_ok(repos.worktree(), {"checkout", "-q", "-b", "topic"});
        commit_file(repos.worktree(), "topic.txt", "work in progress\n", "topic work");
        const std::string topic_before = git_stdout(repos.worktree(), {"rev-parse", "topic"});
        const std::string wt = repos.worktree_arg();

        const ChildOutput run = run_tool({"pull", "-C", wt, repos.branch()});
        EXPECT_EQ(run.exit_code, 1u) << run.out << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind(wt + ": " + repos.branch() + " not pulled: ", 0), 0u) << run.err;
        // The message names both the branch asked for and the one checked out.
        const std::size_t said = run.err.find(" not pulled: ");
        ASSERT_NE(said, std::string::npos) << run.err;
        const std::string reason = run.err.substr(said);
        EXPECT_NE(reason.find(repos.branch()), std::string::npos) << run.err;
        EXPECT_NE(reason.find("topic"), std::string::npos) << run.err;

        EXPECT_EQ(git_stdout(repos.worktree(), {"symbolic-ref", "HEAD"}), "refs/heads/topic");
        EXPECT_EQ(git_stdout(repos.worktree(), {"rev-parse", "topic"}), topic_before);
        EXPECT_EQ(read_text_normalized(repos.worktree() / "topic.txt"), "work in progress\n");
        // A refusal changed nothing, and is no failure to back off from.
        EXPECT_FALSE(home.has_settings_file());
    });
}

// A bare repository has no working copy to pull into: refused, and neither
// the library nor the tool records it.
TEST_F(ToolPull, ABareRepositoryIsRefusedAndNotRecorded) {
    run_fixture_test([] {
        const TemporaryHome home;
        const BehindRepos repos;
        const std::string bare = path_to_utf8(repos.remote());
        const ChildOutput run = run_tool({"pull", "-C", bare, repos.branch()});
        EXPECT_EQ(run.exit_code, 1u) << run.out << run.err;
        EXPECT_NE(run.err.find("is a bare repository"), std::string::npos) << run.err;
        EXPECT_FALSE(home.has_settings_file());
        EXPECT_EQ(load_sync_settings().consecutive_failures, 0u);
    });
}

// Naming a branch would not help: a pull of a named branch refuses a
// detached HEAD as well.
TEST_F(ToolPull, ADetachedHeadOutsideARebaseAsksForTheBranchToBeCheckedOut) {
    run_fixture_test([] {
        const TemporaryHome home;
        const BehindRepos repos;
        git_ok(repos.worktree(), {"checkout", "-q", "--detach"});
        const std::string wt = repos.worktree_arg();
        const ChildOutput run = run_tool({"pull", "-C", wt});
        EXPECT_EQ(run.exit_code, 1u);
        EXPECT_EQ(run.err, wt + ": HEAD is detached, so there is no checked-out branch to pull; "
                                "check out the branch to pull and pull again\n");
        EXPECT_FALSE(fs::exists(home.settings_file()));
    });
}

// A branch name with a line feed: git quotes it raw in its message, and the
// line must still be one line.
TEST_F(ToolPull, ALineFeedInTheBranchNameDoesNotSplitTheLine) {
    run_fixture_test([] {
        const TemporaryHome home;
        const BehindRepos repos;
        const std::string wt = repos.worktree_arg();
        const ChildOutput run = run_tool({"pull", "-C", wt, "a\nb"});
        EXPECT_EQ(run.exit_code, 1u);
        EXPECT_EQ(run.err, wt + ": a\\x0ab not pulled: fatal: 'a\\x0ab' is not a valid branch "
                                "name\n");
    });
}

// A file written while the rebase runs (here by a post-checkout hook, which
// the rebase runs when it has checked out the remote's commit) stops it
// before it replays the local commit: that is no conflict, and the line
// says what it is.
TEST_F(ToolPull, ARebaseStoppedByAChangedFileIsNotCalledAConflict) {
    run_fixture_test([] {
        const TemporaryHome home;
        const BehindRepos repos;
        write_bytes(repos.worktree() / "mine.txt", "local\n");
        git_ok(repos.worktree(), {"add", "mine.txt"});
        git_ok(repos.worktree(), {"commit", "-q", "-m", "local"});
        write_bytes(repos.worktree() / ".git" / "hooks" / "post-checkout",
                    "#!/bin/sh\necho changed-during-the-rebase > mine.txt\n");
        git_ok(repos.worktree(), {"-c", "alias.arm=!chmod +x .git/hooks/post-checkout", "arm"});
        const ChildOutput run = run_tool({"pull", "-C", repos.worktree_arg()});
        EXPECT_EQ(run.exit_code, 1u) << run.out;
        EXPECT_NE(run.err.find("would be overwritten by merge"), std::string::npos) << run.err;
        EXPECT_TRUE(run.err.ends_with(
            "; the rebase stopped because files in the working copy changed while it ran, and is "
            "left in progress, the next pull aborts it\n"))
            << run.err;
        EXPECT_EQ(run.err.find("conflict"), std::string::npos) << run.err;
    });
}

// A bisect leaves HEAD detached; the message names the bisect and how to
// end it, not only the detached HEAD.
TEST_F(ToolPull, ABisectUnderWayIsNamedWhenNoBranchIsGiven) {
    run_fixture_test([] {
        const TemporaryHome home;
        const BehindRepos repos;
        git_ok(repos.worktree(), {"bisect", "start"});
        git_ok(repos.worktree(), {"checkout", "-q", "--detach"});
        const std::string wt = repos.worktree_arg();
        const ChildOutput run = run_tool({"pull", "-C", wt});
        EXPECT_EQ(run.exit_code, 1u);
        EXPECT_EQ(run.err, wt + ": a bisect is under way (HEAD is detached at the commit it "
                                "tests), so there is no checked-out branch to pull; end it with "
                                "`git bisect reset` and pull again\n");
        EXPECT_FALSE(fs::exists(home.settings_file()));
    });
}

// Naming the branch does not get past the bisect either: the refusal names
// the bisect, not the detached HEAD it leaves.
TEST_F(ToolPull, ABisectUnderWayIsNamedWhenTheBranchIsGiven) {
    run_fixture_test([] {
        const TemporaryHome home;
        const BehindRepos repos;
        git_ok(repos.worktree(), {"bisect", "start"});
        git_ok(repos.worktree(), {"checkout", "-q", "--detach"});
        const std::string wt = repos.worktree_arg();
        const ChildOutput run = run_tool({"pull", "-C", wt, repos.branch()});
        EXPECT_EQ(run.exit_code, 1u);
        EXPECT_NE(run.err.find("a bisect is in progress in "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("end it with `git bisect reset`"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("detached HEAD"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(home.settings_file()));
    });
}

// The command the line tells the user to paste, without its backquotes.
std::string pasted_command(const std::string& line) {
    const std::string lead = "get them back with `";
    const std::size_t begin = line.find(lead);
    const std::size_t end = line.rfind('`');
    if (begin == std::string::npos || end == std::string::npos || end < begin + lead.size()) {
        return {};
    }
    return line.substr(begin + lead.size(), end - begin - lead.size());
}

// Runs `command` in bash, in `dir`; its exit code.
std::uint32_t run_in_shell(const fs::path& dir, const std::string& command) {
    const auto bash = find_on_path("bash");
    if (!bash) {
        fail_test("bash is needed to paste the hint");
    }
    const ChildRun run = run_captured(*bash, {"-c", "cd " + path_to_utf8(dir) + " && " + command});
    if (!run.output) {
        fail_test("cannot start bash: " + run.start_error);
    }
    return run.output->exit_code;
}

// A clone of the remote under `name` (any bytes; POSIX), with a local
// change to stash. The fixtures take Unicode paths only: the clone is made
// under a plain name and renamed.
fs::path odd_clone(const BehindRepos& repos, const std::string& name) {
    const fs::path plain = repos.root() / "plain-clone";
    clone_repo(repos.remote(), plain);
    // Behind the remote, so that the pull rebases and stashes first.
    git_ok(plain, {"reset", "-q", "--hard", "HEAD~1"});
    write_bytes(plain / "notes.txt", "mine\n");
    const fs::path odd = repos.root() / fs::path(name);
    fs::rename(plain, odd);
    return odd;
}

TEST_F(ToolPull, TheStashHintIsSafeToPasteAndNamesStayOnOneLine) {
    if (!find_on_path("bash") || fs::path::preferred_separator != '/') {
        // Such names cannot exist on Windows file systems, and the hint is
        // checked by pasting it into bash.
        GTEST_SKIP() << "POSIX names and bash only";
    }
    run_fixture_test([] {
        const TemporaryHome home;
        const BehindRepos repos;
        // Names a shell would expand, split or run, one that is no UTF-8,
        // and one that would split the line or drive the terminal.
        for (const std::string& name :
             {std::string("$(touch MARKER) `touch MARKER2` \"q\" it's"),
              std::string("caf\xff\xfe dir"), std::string("two\nlines \x1b[31mred")}) {
            const fs::path clone = odd_clone(repos, name);
            const ChildOutput run = run_tool({"pull", "-C", clone.string()});
            EXPECT_EQ(run.exit_code, 0u) << run.err;
            EXPECT_EQ(lines_of(run.out).size(), 1u) << run.out;
            EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
            const std::string command = pasted_command(run.out);
            ASSERT_FALSE(command.empty()) << run.out;
            EXPECT_EQ(run_in_shell(repos.root(), command), 0u) << command;
            EXPECT_EQ(read_bytes(clone / "notes.txt"), "mine\n") << command;
            EXPECT_FALSE(fs::exists(repos.root() / "MARKER")) << command;
            EXPECT_FALSE(fs::exists(repos.root() / "MARKER2")) << command;
        }
        // What the escapes look like.
        const fs::path clone = odd_clone(repos, "caf\xff\nx");
        const std::string shown = path_to_utf8(repos.root()) + "/caf";
        const ChildOutput run = run_tool({"pull", "-C", clone.string()});
        EXPECT_EQ(run.out.rfind(shown + "\\xff\\x0ax: ", 0), 0u) << run.out;
        EXPECT_TRUE(run.out.ends_with("`git -C $'" + shown + "\\xff\\x0ax' stash pop`\n"))
            << run.out;
    });
}

TEST_F(ToolPull, AFailedFetchIsRecordedAndBackedOffAndLeavesTheWorkingCopyAlone) {
    run_fixture_test([] {
        const TemporaryHome home;
        const BehindRepos repos;
        fs::rename(repos.remote(), repos.root() / "gone.git");
        write_bytes(repos.worktree() / "notes.txt", "mine\n");
        const std::string wt = repos.worktree_arg();

        const ChildOutput run = run_tool({"pull", "-C", wt});
        EXPECT_EQ(run.exit_code, 1u);
        EXPECT_EQ(run.err.rfind(wt + ": " + repos.branch() + " not pulled: ", 0), 0u) << run.err;
        // Nothing came in, so nothing was stashed: the local change stays
        // where it was written, and the line does not speak of the stash.
        EXPECT_EQ(run.err.find("stash"), std::string::npos) << run.err;
        EXPECT_EQ(read_text_normalized(repos.worktree() / "notes.txt"), "mine\n");
        EXPECT_EQ(git_stdout(repos.worktree(), {"stash", "list"}), "");
        // Recorded once, by the library.
        const SyncSettings first = load_sync_settings();
        EXPECT_EQ(first.consecutive_failures, 1u);
        ASSERT_TRUE(first.last_failure_ts && first.next_retry_after_ts);
        EXPECT_EQ(*first.next_retry_after_ts, timestamp_after(*first.last_failure_ts, 60));
        ASSERT_TRUE(first.last_failure_reason.has_value());
        EXPECT_EQ(first.last_failure_reason->rfind("nonzero: ", 0), 0u);

        // pull runs at once, whatever the record's retry time, and the
        // second failure in a row waits five minutes.
        const ChildOutput again = run_tool({"pull", "-C", wt});
        EXPECT_EQ(again.exit_code, 1u);
        const SyncSettings second = load_sync_settings();
        EXPECT_EQ(second.consecutive_failures, 2u);
        ASSERT_TRUE(second.last_failure_ts && second.next_retry_after_ts);
        EXPECT_EQ(*second.next_retry_after_ts, timestamp_after(*second.last_failure_ts, 300));

        const ChildOutput status = run_tool({"status"});
        EXPECT_NE(status.out.find("working copy:         " + wt + "\n"), std::string::npos)
            << status.out;
        EXPECT_NE(status.out.find("consecutive failures: 2\n"), std::string::npos) << status.out;
    });
}

TEST_F(ToolPull, RestoreLocalChangesPutsThemBackAfterASuccess) {
    run_fixture_test([] {
        const TemporaryHome home;
        const BehindRepos repos;
        write_bytes(repos.worktree() / "notes.txt", "mine\n");
        commit_file(repos.worktree(), "other.txt", "one\n", "other file");
        write_bytes(repos.worktree() / "other.txt", "two\n");
        const std::string wt = repos.worktree_arg();
        const ChildOutput run = run_tool({"pull", "-C", wt, "--restore-local-changes"});
        EXPECT_EQ(run.exit_code, 0u) << run.err;
        EXPECT_TRUE(run.out.ends_with("; local changes were put back\n")) << run.out;
        EXPECT_EQ(read_bytes(repos.worktree() / "notes.txt"), "mine\n");
        EXPECT_EQ(read_text_normalized(repos.worktree() / "other.txt"), "two\n");
        EXPECT_EQ(read_text_normalized(repos.worktree() / "seed.txt"), "seed v2\n");
        EXPECT_EQ(git_stdout(repos.worktree(), {"stash", "list"}), "");
    });
}

// Where the incoming commits touch none of the local changes, the changes
// never leave their files: nothing is stashed, and the files are not
// rewritten (a save made while the pull ran would have been lost between
// the stash and its apply). Their times are set in the past first, so that
// any rewrite shows.
TEST_F(ToolPull, RestoreLocalChangesLeavesFilesTheCommitsDoNotTouchInPlace) {
    run_fixture_test([] {
        const TemporaryHome home;
        const BehindRepos repos;
        // The worktree one commit behind, with no commit of its own: a
        // fast-forward that changes seed.txt alone.
        commit_file(repos.seeder(), "other.txt", "one\n", "other file");
        commit_file(repos.seeder(), "seed.txt", "seed v3\n", "seed v3");
        git_stdout(repos.seeder(), {"push", "-q", "origin", repos.branch()});
        git_stdout(repos.worktree(), {"pull", "-q", "origin", repos.branch()});
        git_stdout(repos.worktree(), {"reset", "-q", "--hard", "HEAD~1"});
        ASSERT_NE(git_stdout(repos.worktree(), {"rev-parse", "HEAD"}),
                  git_stdout(repos.remote(), {"rev-parse", repos.branch()}));
        // git's own merge.autoStash would stash them all the same.
        git_stdout(repos.worktree(), {"config", "merge.autoStash", "true"});
        write_bytes(repos.worktree() / "other.txt", "two\n");
        write_bytes(repos.worktree() / "notes.txt", "mine\n");
        const auto past =
            fs::last_write_time(repos.worktree() / "other.txt") - std::chrono::hours(1);
        for (const char* name : {"other.txt", "notes.txt"}) {
            fs::last_write_time(repos.worktree() / name, past);
        }
        const ChildOutput run =
            run_tool({"pull", "-C", repos.worktree_arg(), "--restore-local-changes"});
        EXPECT_EQ(run.exit_code, 0u) << run.err;
        EXPECT_EQ(git_stdout(repos.worktree(), {"rev-parse", "HEAD"}),
                  git_stdout(repos.remote(), {"rev-parse", repos.branch()}));
        EXPECT_EQ(read_text_normalized(repos.worktree() / "seed.txt"), "seed v3\n");
        for (const auto& [name, text] :
             {std::pair{"other.txt", "two\n"}, {"notes.txt", "mine\n"}}) {
            EXPECT_EQ(read_bytes(repos.worktree() / name), text) << name;
            EXPECT_EQ(fs::last_write_time(repos.worktree() / name), past)
                << name << " was rewritten";
        }
        EXPECT_EQ(git_stdout(repos.worktree(), {"stash", "list"}), "");
        EXPECT_EQ(run.out.find("stash"), std::string::npos) << run.out;
    });
}

TEST_F(ToolPull, RestoreLocalChangesThatConflictLeavesThemInTheStashAndTheCopyClean) {
    run_fixture_test([] {
        const TemporaryHome home;
        const BehindRepos repos;
        // The remote changed seed.txt ("seed v2"); so does the user.
        write_bytes(repos.worktree() / "seed.txt", "my own seed\n");
        write_bytes(repos.worktree() / "notes.txt", "mine\n");
        const std::string wt = repos.worktree_arg();
        const ChildOutput run = run_tool({"pull", "-C", wt, "--restore-local-changes"});
        EXPECT_EQ(run.exit_code, 0u) << run.err;
        EXPECT_NE(run.out.find("; local changes do not apply cleanly on the new commits, so they "
                               "stay in the stash (stash@{0}) and the working copy is left clean; "
                               "get them back with `git -C " +
                               in_hint(wt) + " stash pop` and settle the conflict\n"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(git_stdout(repos.worktree(), {"status", "--porcelain", "--untracked-files=all"}),
                  "");
        EXPECT_EQ(read_text_normalized(repos.worktree() / "seed.txt"), "seed v2\n");
        EXPECT_EQ(git_stdout(repos.worktree(), {"rev-parse", "HEAD"}),
                  git_stdout(repos.seeder(), {"rev-parse", "HEAD"}));
        // Nothing lost: both changes are in the one stash entry.
        EXPECT_EQ(lines_of(git_stdout(repos.worktree(), {"stash", "list"})).size(), 1u);
        EXPECT_EQ(git_stdout(repos.worktree(), {"show", "stash@{0}:seed.txt"}), "my own seed");
        EXPECT_EQ(git_stdout(repos.worktree(), {"show", "stash@{0}^3:notes.txt"}), "mine");
    });
}

// origin adds a file that is untracked here: git's apply would put the
// tracked changes back and then stop at that file, leaving the entry in
// the stash and its `stash pop` bound to fail. Nothing is applied, the
// words name the file, and the way out they give works.
TEST_F(ToolPull, RestoreLocalChangesWithAnUntrackedFileTheNewCommitsAddKeepsThemAllInTheStash) {
    run_fixture_test([] {
        const TemporaryHome home;
        const BehindRepos repos;
        commit_file(repos.seeder(), "new.txt", "origin's\n", "new file");
        git_stdout(repos.seeder(), {"push", "-q", "origin", repos.branch()});
        commit_file(repos.worktree(), "other.txt", "one\n", "other file");
        write_bytes(repos.worktree() / "other.txt", "two\n");
        write_bytes(repos.worktree() / "new.txt", "mine\n");
        write_bytes(repos.worktree() / "notes.txt", "notes\n");
        const std::string wt = repos.worktree_arg();
        const ChildOutput run = run_tool({"pull", "-C", wt, "--restore-local-changes"});
        EXPECT_EQ(run.exit_code, 0u) << run.err;
        EXPECT_TRUE(run.out.ends_with(
            "; local changes were not put back, as the new commits put a file in the place of "
            "new.txt, an untracked file here; nothing is lost: all the local changes stay in the "
            "stash (stash@{0}), your version of new.txt included, and the working copy holds "
            "origin's; to put them back, move origin's file aside and run `git -C " +
            in_hint(wt) + " stash pop`\n"))
            << run.out;
        EXPECT_EQ(git_stdout(repos.worktree(), {"status", "--porcelain", "--untracked-files=all"}),
                  "");
        EXPECT_EQ(read_text_normalized(repos.worktree() / "new.txt"), "origin's\n");
        EXPECT_EQ(lines_of(git_stdout(repos.worktree(), {"stash", "list"})).size(), 1u);
        EXPECT_EQ(git_stdout(repos.worktree(), {"show", "stash@{0}^3:new.txt"}), "mine");

        // The way out, as the line gives it.
        fs::rename(repos.worktree() / "new.txt", repos.worktree() / "new.origin.txt");
        git_stdout(repos.worktree(), {"stash", "pop", "--quiet"});
        EXPECT_EQ(read_bytes(repos.worktree() / "new.txt"), "mine\n");
        EXPECT_EQ(read_bytes(repos.worktree() / "notes.txt"), "notes\n");
        EXPECT_EQ(read_text_normalized(repos.worktree() / "other.txt"), "two\n");
        EXPECT_EQ(git_stdout(repos.worktree(), {"stash", "list"}), "");
    });
}

// Runs wherever the tool does, Wine included: the fake git fails every
// command as git does outside a repository.
TEST(ToolPullFakeGit, AFailedPullIsExitCodeOneWithGitsMessage) {
    run_fixture_test([] {
        const TemporaryHome home;
        const UniqueTempDir dir("qel-cli-norepo-");
        FakeGitDir git(
            "stderr fatal: not a git repository (or any of the parent directories): "
            ".git\\n\nexit 128\n");
        const std::string shown = path_to_utf8(dir.path());
        const ChildOutput run = run_tool({"pull", "-C", shown, "main"});
        EXPECT_EQ(run.exit_code, 1u) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind(shown + ": main not pulled: fatal: ", 0), 0u) << run.err;
        EXPECT_EQ(run.err.find("Nonzero"), std::string::npos) << run.err;

        const ChildOutput detect = run_tool({"pull", "-C", shown});
        EXPECT_EQ(detect.exit_code, 1u);
        EXPECT_EQ(detect.err, shown +
                                  ": fatal: not a git repository (or any of the parent "
                                  "directories): .git\n");
    });
}

// The store loses a record it cannot save without failing the pull; the
// line says that this failure was not recorded.
TEST(ToolPullFakeGit, AFailureThatCouldNotBeRecordedSaysSo) {
    run_fixture_test([] {
        const TemporaryHome home;
        fs::create_directories(home.settings_file());
        const UniqueTempDir dir("qel-cli-pull-");
        FakeGitDir git("stderr fatal: unable to access 'origin'\\n\nexit 128\n");
        const std::string shown = path_to_utf8(dir.path());
        const ChildOutput run = run_tool({"pull", "-C", shown, "main"});
        EXPECT_EQ(run.exit_code, 1u);
        EXPECT_EQ(run.err, shown +
                               ": main not pulled: fatal: unable to access 'origin'; the "
                               "failure was not recorded, as the settings file cannot be "
                               "read (it is no regular file)\n");
        EXPECT_TRUE(fs::is_directory(home.settings_file()));
    });
}

// The note is about the home the pull recorded into: with --home, that
// one, not QEL_HOME's, which is neither read nor created.
TEST(ToolPullFakeGit, TheUnrecordedNoteReadsTheHomeGivenWithDashDashHome) {
    run_fixture_test([] {
        const TemporaryHome home(TemporaryHome::Start::Missing);
        const UniqueTempDir dir("qel-cli-pull-");
        const fs::path other = dir.path() / "other-home";
        fs::create_directories(other / "settings.json");
        FakeGitDir git("stderr fatal: unable to access 'origin'\\n\nexit 128\n");
        const std::string shown = path_to_utf8(dir.path());
        const ChildOutput run =
            run_tool({"pull", "-C", shown, "--home", path_to_utf8(other), "main"});
        EXPECT_EQ(run.exit_code, 1u);
        EXPECT_EQ(run.err, shown +
                               ": main not pulled: fatal: unable to access 'origin'; the "
                               "failure was not recorded, as the settings file cannot be "
                               "read (it is no regular file)\n");
        EXPECT_FALSE(fs::exists(home.settings_file().parent_path())) << "QEL_HOME was created";
    });
}

TEST(ToolPullFakeGit, AMissingGitIsSaidInPlainWords) {
    run_fixture_test([] {
        const TemporaryHome home;
        const UniqueTempDir dir("qel-cli-nogit-");
        const PathWithoutGit no_git;
        const ChildOutput run = run_tool({"pull", "-C", path_to_utf8(dir.path()), "main"});
        EXPECT_EQ(run.exit_code, 1u);
        EXPECT_NE(run.err.find("git could not be started"), std::string::npos) << run.err;
    });
}

}  // namespace
}  // namespace qel::testing
