// sync_branch on real repositories, where it must stop or must not: a push
// that loses a race (settled in the same sync), a push the remote refuses,
// a remote whose history was rewritten, what must not be committed (ignored
// files, files over the size limit, commits with no identity), and what a
// pull refuses.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qel_sync/platform/file_lock.hpp>
#include <qel_sync/sync/sync_branch.hpp>
#include <qel_sync/tamber/settings_store.hpp>

#include "sync/timestamp.hpp"
#include "sync_fixtures/env_var.hpp"
#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "sync_fixtures/native_text.hpp"
#include "sync_git_repos.hpp"

namespace qel {
namespace {

namespace fs = std::filesystem;
using testing::commit_file;
using testing::git_ok;
using testing::git_output;
using testing::git_stdout;
using testing::read_text_normalized;
using testing::write_bytes;

using SyncBranchFailures = testing::SyncBranchGit;

std::string stderr_of(const SyncReport& report) {
    if (report.result) {
        ADD_FAILURE() << "the sync succeeded";
        return {};
    }
    const auto* nonzero = std::get_if<Nonzero>(&report.result.error());
    if (nonzero == nullptr) {
        ADD_FAILURE() << "expected Nonzero, got " << to_string(report.result.error());
        return {};
    }
    return nonzero->stderr_text;
}

// The state a refused or failed sync must not have touched, beyond what
// the test names.
std::string state_of(const fs::path& dir) {
    return git_stdout(dir, {"status", "--porcelain=v2", "--branch", "--untracked-files=all"}) +
           "\n" + git_stdout(dir, {"for-each-ref", "--format=%(objectname) %(refname)"}) + "\n" +
           git_stdout(dir, {"stash", "list"});
}

// The remote moves between the sync's fetch and its push: a
// reference-transaction hook on the laptop has the desktop push its second
// commit as soon as the fetch has moved "origin/<branch>" to the first.
// The laptop's push is then not a fast-forward and is rejected (a forced
// push would drop the desktop's commit); the same sync fetches again,
// merges the desktop's commit in and pushes: no failure, nothing recorded.
TEST_F(SyncBranchFailures, PushRejectedBecauseTheRemoteMovedSucceedsInTheSameSync) {
    make_clones({"laptop", "desktop"});
    commit_file(clone("desktop"), "desktop.txt", "first\n", "desktop first");
    git_ok(clone("desktop"), {"push", "-q", "origin", branch_});
    commit_file(clone("desktop"), "desktop.txt", "second\n", "desktop second");
    install_hook(clone("laptop") / ".git", "reference-transaction",
                 "#!/bin/sh\n"
                 "[ \"$1\" = committed ] || exit 0\n"
                 "grep -q ' refs/remotes/origin/' || exit 0\n"
                 "[ -e .git/qel-test-raced ] && exit 0\n"
                 ": >.git/qel-test-raced\n"
                 "unset GIT_DIR GIT_WORK_TREE GIT_INDEX_FILE\n"
                 "git -C ../desktop push -q origin HEAD >&2\n");
    write_bytes(clone("laptop") / "laptop.txt", "from the laptop\n");
    SyncBranchOptions options;
    options.message = "laptop commit";

    const SyncReport report = sync("laptop", options);
    ASSERT_TRUE(report.result) << to_string(report.result.error());
    ASSERT_TRUE(fs::exists(clone("laptop") / ".git" / "qel-test-raced"));
    EXPECT_EQ(report.committed_files, 1u);
    EXPECT_EQ(report.pulled_commits, 2u);
    EXPECT_EQ(git_stdout(clone("laptop"), {"rev-parse", "HEAD"}), origin_tip());
    const std::vector<std::string> subjects = origin_subjects();
    for (const char* subject : {"laptop commit", "desktop second", "desktop first"}) {
        EXPECT_NE(std::find(subjects.begin(), subjects.end(), subject), subjects.end()) << subject;
    }
    EXPECT_EQ(read_text_normalized(clone("laptop") / "desktop.txt"), "second\n");
    EXPECT_EQ(read_text_normalized(clone("laptop") / "laptop.txt"), "from the laptop\n");
    const SyncSettings record = load_sync_settings();
    EXPECT_EQ(record.consecutive_failures, 0u);
    EXPECT_FALSE(record.last_failure_reason.has_value());
    EXPECT_FALSE(record.next_retry_after_ts.has_value());
}

// The remote moves after it advertised the branch and before it updates
// it, as when two machines push within the same moment: a pre-receive hook
// on origin moves the branch to the desktop's commit once. The laptop's push
// is then refused by origin itself ("cannot lock ref ...: is at <a> but
// expected <b>", "[remote rejected]"); it lost a race like any other, so
// the same sync fetches, merges and pushes again, and nothing is recorded.
TEST_F(SyncBranchFailures, PushRefusedBecauseTheRemoteMovedDuringItSucceedsInTheSameSync) {
    make_clones({"laptop", "desktop"});
    commit_file(clone("desktop"), "desktop.txt", "desktop\n", "desktop commit");
    git_ok(clone("desktop"), {"push", "-q", "origin", "HEAD:refs/heads/desktop-next"});
    install_hook(origin(), "pre-receive",
                 "#!/bin/sh\n"
                 "[ -e qel-test-raced ] && exit 0\n"
                 ": >qel-test-raced\n"
                 "unset GIT_QUARANTINE_PATH GIT_OBJECT_DIRECTORY GIT_ALTERNATE_OBJECT_DIRECTORIES\n"
                 "git update-ref refs/heads/" +
                     branch_ + " refs/heads/desktop-next\n");
    write_bytes(clone("laptop") / "laptop.txt", "from the laptop\n");
    SyncBranchOptions options;
    options.message = "laptop commit";

    const SyncReport report = sync("laptop", options);
    ASSERT_TRUE(report.result) << to_string(report.result.error());
    ASSERT_TRUE(fs::exists(origin() / "qel-test-raced"));
    EXPECT_EQ(report.pulled_commits, 1u);
    EXPECT_EQ(git_stdout(clone("laptop"), {"rev-parse", "HEAD"}), origin_tip());
    const std::vector<std::string> subjects = origin_subjects();
    for (const char* subject : {"laptop commit", "desktop commit"}) {
        EXPECT_NE(std::find(subjects.begin(), subjects.end(), subject), subjects.end()) << subject;
    }
    EXPECT_EQ(read_text_normalized(clone("laptop") / "desktop.txt"), "desktop\n");
    const SyncSettings record = load_sync_settings();
    EXPECT_EQ(record.consecutive_failures, 0u);
    EXPECT_FALSE(record.last_failure_reason.has_value());
    EXPECT_FALSE(record.next_retry_after_ts.has_value());
}

// A remote that refuses every push: git's message (the hook's words) is the
// recorded reason, the local commit stays, and a second refusal is counted
// on the same schedule as a pull's failures.
TEST_F(SyncBranchFailures, RemoteHookThatRefusesIsRecordedWithGitsMessage) {
    make_clones({"laptop"});
    install_hook(origin(), "pre-receive",
                 "#!/bin/sh\necho 'pushes are closed for the night' >&2\nexit 1\n");
    const std::string before = origin_tip();
    write_bytes(clone("laptop") / "note.txt", "a note\n");
    SyncBranchOptions options;
    options.message = "a note";

    const SyncReport first = sync("laptop", options);
    EXPECT_EQ(first.failed_step, PullStep::Push);
    EXPECT_NE(stderr_of(first).find("pushes are closed for the night"), std::string::npos)
        << stderr_of(first);
    EXPECT_EQ(origin_tip(), before);
    EXPECT_EQ(git_stdout(clone("laptop"), {"log", "-1", "--format=%s"}), "a note");
    EXPECT_EQ(git_stdout(clone("laptop"), {"status", "--porcelain"}), "");
    SyncSettings record = load_sync_settings();
    ASSERT_TRUE(record.last_failure_reason.has_value());
    EXPECT_NE(record.last_failure_reason->find("pushes are closed for the night"),
              std::string::npos);
    EXPECT_EQ(record.consecutive_failures, 1u);

    const SyncReport second = sync("laptop");
    EXPECT_EQ(second.failed_step, PullStep::Push);
    EXPECT_FALSE(second.local_commit.has_value());
    record = load_sync_settings();
    EXPECT_EQ(record.consecutive_failures, 2u);
    ASSERT_TRUE(record.last_failure_ts && record.next_retry_after_ts);
    EXPECT_EQ(*record.next_retry_after_ts, timestamp_after(*record.last_failure_ts, 300));
    EXPECT_EQ(origin_tip(), before);
}

// The words of a command line as a POSIX shell splits them, for the
// quoting the advice uses: blanks between words, '...' quoting, and \'
// outside quotes.
std::vector<std::string> shell_words(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ') {
            if (in_word) {
                words.push_back(word);
            }
            word.clear();
            in_word = false;
        } else if (c == '\'') {
            const std::size_t end = line.find('\'', i + 1);
            EXPECT_NE(end, std::string::npos) << "an unclosed quote: " << line;
            word += line.substr(i + 1, end - i - 1);
            i = end == std::string::npos ? line.size() : end;
            in_word = true;
        } else if (c == '\\' && i + 1 < line.size()) {
            word += line[++i];
            in_word = true;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) {
        words.push_back(word);
    }
    return words;
}

// The lines of `text` that are commands to paste: "  git ...".
std::vector<std::string> pasteable_commands(const std::string& text) {
    std::vector<std::string> commands;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(at, end - at);
        if (line.starts_with("  git ")) {
            commands.push_back(line.substr(2));
        }
        at = end + 1;
    }
    return commands;
}

// A remote rewritten twice in one day (within seconds), and each time the
// printed commands followed as a person pastes them: each names the working
// copy (whose name needs quoting) and works as given; the next sync takes
// origin's history; the local commits stay on a branch of their own, whose
// name the second rewrite does not find taken.
TEST_F(SyncBranchFailures, TheAdviceAfterARewriteWorksAsPastedTwiceInOneDay) {
    make_clones({"lap top", "desktop"});
    std::vector<std::string> kept_branches;
    for (const std::string round : {"1", "2"}) {
        commit_file(clone("desktop"), "draft.txt", "draft " + round + "\n", "draft " + round);
        git_ok(clone("desktop"), {"push", "-q", "origin", branch_});
        ASSERT_TRUE(sync("lap top").result) << round;
        write_bytes(clone("desktop") / "draft.txt", "rewritten draft " + round + "\n");
        git_ok(clone("desktop"), {"commit", "-q", "-a", "--amend", "-m", "rewritten " + round});
        git_ok(clone("desktop"), {"push", "-q", "--force", "origin", branch_});
        write_bytes(clone("lap top") / ("laptop-" + round + ".txt"), "laptop " + round + "\n");

        const SyncReport refused = sync("lap top");
        ASSERT_FALSE(refused.result) << round;
        const std::string said = stderr_of(refused);
        const std::vector<std::string> commands = pasteable_commands(said);
        ASSERT_EQ(commands.size(), 3u) << said;
        for (const std::string& command : commands) {
            // One command a line: nothing that a shell would read as two.
            EXPECT_EQ(command.find_first_of("|;&`$"), std::string::npos) << command;
            const std::vector<std::string> words = shell_words(command);
            ASSERT_GE(words.size(), 4u) << command;
            EXPECT_EQ(words[0], "git");
            EXPECT_EQ(words[1], "-C");
            // Absolute, so that it works pasted in any directory.
            ASSERT_TRUE(fs::path(testing::utf8_to_native(words[2])).is_absolute()) << command;
            EXPECT_TRUE(fs::equivalent(fs::path(testing::utf8_to_native(words[2])), clone("lap top")))
                << command;
            git_ok(fs::path(testing::utf8_to_native(words[2])),
                   std::vector<std::string>(words.begin() + 3, words.end()));
        }
        const std::vector<std::string> branch_words = shell_words(commands[0]);
        ASSERT_EQ(branch_words[3], "branch") << commands[0];
        kept_branches.push_back(branch_words[4]);

        ASSERT_TRUE(sync("lap top").result) << round << ": " << said;
        EXPECT_EQ(git_stdout(clone("lap top"), {"rev-parse", branch_}), origin_tip());
        EXPECT_EQ(read_text_normalized(clone("lap top") / "draft.txt"),
                  "rewritten draft " + round + "\n");
        // The local commit, on the branch the advice made.
        EXPECT_EQ(git_stdout(clone("lap top"),
                             {"show", kept_branches.back() + ":laptop-" + round + ".txt"}),
                  "laptop " + round);
    }
    ASSERT_EQ(kept_branches.size(), 2u);
    EXPECT_NE(kept_branches[0], kept_branches[1]);
    for (const std::string& kept : kept_branches) {
        EXPECT_TRUE(kept.starts_with(branch_ + "-before-rewrite-")) << kept;
        git_ok(clone("lap top"), {"rev-parse", "--verify", "-q", "refs/heads/" + kept});
    }
}

// The remote's branch was rewritten (a commit amended and force-pushed by
// another clone). Rebasing onto it would bring the dropped commit back and
// push it; the sync stops instead, records why, and the remote keeps its
// rewritten history.
TEST_F(SyncBranchFailures, RemoteThatRewroteItsHistoryStopsTheSyncAndIsNotOverwritten) {
    make_clones({"laptop", "desktop"});
    commit_file(clone("desktop"), "draft.txt", "first draft\n", "draft");
    git_ok(clone("desktop"), {"push", "-q", "origin", branch_});
    ASSERT_TRUE(sync("laptop").result);
    write_bytes(clone("desktop") / "draft.txt", "rewritten draft\n");
    git_ok(clone("desktop"), {"commit", "-q", "-a", "--amend", "-m", "draft, rewritten"});
    git_ok(clone("desktop"), {"push", "-q", "--force", "origin", branch_});
    const std::string rewritten = origin_tip();
    write_bytes(clone("laptop") / "laptop.txt", "from the laptop\n");

    const SyncReport report = sync("laptop");
    ASSERT_FALSE(report.result);
    EXPECT_EQ(report.failed_step, PullStep::Fetch);
    EXPECT_EQ(report.failure_kind, SyncFailureKind::NeedsPerson);
    EXPECT_EQ(origin_tip(), rewritten);
    EXPECT_EQ(origin_subjects(), (std::vector<std::string>{"draft, rewritten", "seed commit"}));
    EXPECT_EQ(read_text_normalized(clone("laptop") / "draft.txt"), "first draft\n");
    // Plain words and the way out: keep the local commits on a branch, take
    // origin's history.
    const std::string said = stderr_of(report);
    EXPECT_NE(said.find("origin's " + branch_ + " was rewritten"), std::string::npos) << said;
    EXPECT_NE(said.find(" branch " + branch_ + "-before-rewrite-"), std::string::npos) << said;
    EXPECT_NE(said.find(" fetch origin +refs/heads/" + branch_ + ":refs/remotes/origin/" + branch_),
              std::string::npos)
        << said;
    EXPECT_NE(said.find(" reset --keep origin/" + branch_), std::string::npos) << said;
    const SyncSettings record = load_sync_settings();
    EXPECT_EQ(record.consecutive_failures, 1u);
    ASSERT_TRUE(record.last_failure_reason.has_value());
    EXPECT_NE(record.last_failure_reason->find("was rewritten"), std::string::npos)
        << *record.last_failure_reason;
}

TEST_F(SyncBranchFailures, IgnoredFilesAreNeverCommitted) {
    make_clones({"laptop"});
    commit_file(clone("laptop"), ".gitignore", "*.tmp\ncache/\n", "ignore scratch files");
    write_bytes(clone("laptop") / "scratch.tmp", "scratch\n");
    fs::create_directory(clone("laptop") / "cache");
    write_bytes(clone("laptop") / "cache" / "blob", "cached\n");
    write_bytes(clone("laptop") / "note.txt", "a note\n");

    const SyncReport report = sync("laptop");
    ASSERT_TRUE(report.result) << to_string(report.result.error());
    EXPECT_EQ(report.committed_files, 1u);
    EXPECT_EQ(git_stdout(origin(), {"ls-tree", "-r", "--name-only", branch_}),
              ".gitignore\nnote.txt\nseed.txt");
    EXPECT_EQ(read_text_normalized(clone("laptop") / "scratch.tmp"), "scratch\n");
    EXPECT_EQ(read_text_normalized(clone("laptop") / "cache" / "blob"), "cached\n");
}

// A file over the limit is left out and named, and everything beside it
// is committed; one at the limit is committed; with no limit, any size is.
TEST_F(SyncBranchFailures, FileOverTheSizeLimitIsNamedAndLeftOutWhileTheRestSyncs) {
    struct Case {
        std::optional<std::uint64_t> limit;
        std::size_t size;
        bool committed;
    };
    for (const Case& c :
         {Case{10, 11, false}, Case{10, 10, true}, Case{std::nullopt, 4096, true}}) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes");
        use_place(std::to_string(c.size) + (c.limit ? " bytes, limit" : " bytes, no limit"));
        make_clones({"laptop"});
        write_bytes(clone("laptop") / "small.txt", "small\n");
        write_bytes(clone("laptop") / "big.bin", std::string(c.size, 'x'));
        SyncBranchOptions options;
        options.max_file_size = c.limit;

        const SyncReport report = sync("laptop", options);
        ASSERT_TRUE(report.result) << to_string(report.result.error());
        if (c.committed) {
            EXPECT_EQ(report.committed_files, 2u);
            EXPECT_TRUE(report.left_out.empty());
            EXPECT_EQ(git_stdout(origin(), {"ls-tree", "-r", "--name-only", branch_}),
                      "big.bin\nseed.txt\nsmall.txt");
        } else {
            EXPECT_EQ(report.committed_files, 1u);
            EXPECT_EQ(report.left_out,
                      (std::vector<SyncLeftOut>{{"big.bin", SyncLeftOut::Why::TooLarge}}));
            EXPECT_EQ(git_stdout(origin(), {"ls-tree", "-r", "--name-only", branch_}),
                      "seed.txt\nsmall.txt");
            EXPECT_EQ(git_stdout(clone("laptop"), {"status", "--porcelain"}), "?? big.bin");
            EXPECT_EQ(load_sync_settings().consecutive_failures, 0u);
        }
    }
}

// No user.name anywhere git looks, only the EMAIL variable: git would take
// the account's name for the author, a made-up identity. Nothing is
// committed, nothing is left staged, and the message says how to set one.
TEST_F(SyncBranchFailures, NoIdentityCommitsNothingAndSaysHowToSetOne) {
    make_clones({"laptop"});
    git_ok(clone("laptop"), {"config", "--unset", "user.name"});
    git_ok(clone("laptop"), {"config", "--unset", "user.email"});
    const fs::path empty_config = dir_.path() / "empty.gitconfig";
    write_bytes(empty_config, "");
    const testing::ScopedEnvVar global("GIT_CONFIG_GLOBAL", empty_config.native());
    const testing::ScopedEnvVar system("GIT_CONFIG_NOSYSTEM", testing::utf8_to_native("1"));
    const testing::ScopedEnvVar email("EMAIL", testing::utf8_to_native("someone@example.invalid"));
    if (git_output(clone("laptop"), {"config", "user.email"}).success()) {
        GTEST_SKIP() << "this git reads an identity from somewhere the test cannot empty";
    }
    write_bytes(clone("laptop") / "note.txt", "a note\n");
    const std::string before = state_of(clone("laptop"));

    const SyncReport report = sync("laptop");
    EXPECT_EQ(report.failed_step, PullStep::Commit);
    const std::string said = stderr_of(report);
    EXPECT_NE(said.find("no git identity is configured"), std::string::npos) << said;
    EXPECT_NE(said.find("git config --global user.name"), std::string::npos) << said;
    EXPECT_NE(said.find("git config --global user.email"), std::string::npos) << said;
    EXPECT_EQ(state_of(clone("laptop")), before);
    EXPECT_EQ(git_stdout(origin(), {"rev-list", "--count", branch_}), "1");
}

// What a pull refuses, the sync refuses before committing anything, and
// records nothing.
TEST_F(SyncBranchFailures, WhatAPullRefusesIsRefusedBeforeAnythingIsCommitted) {
    struct Case {
        const char* what;
        std::vector<std::string> setup;  // git arguments run in the clone
        const char* said;
        PullStep step;
    };
    const std::vector<Case> cases = {
        {"a detached HEAD", {"checkout", "-q", "--detach"}, "detached HEAD", PullStep::Checks},
        {"another branch",
         {"checkout", "-q", "-b", "elsewhere"},
         "'elsewhere' checked out",
         PullStep::Checks},
        {"a merge under way", {"update-ref", "MERGE_HEAD", "HEAD"}, "merge", PullStep::Recovery},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        use_place(c.what);
        make_clones({"laptop"});
        git_ok(clone("laptop"), c.setup);
        write_bytes(clone("laptop") / "note.txt", "a note\n");
        const std::string before = state_of(clone("laptop"));

        const SyncReport report = sync("laptop");
        EXPECT_EQ(report.failed_step, c.step);
        EXPECT_TRUE(report.refused);
        EXPECT_NE(stderr_of(report).find(c.said), std::string::npos) << stderr_of(report);
        EXPECT_EQ(state_of(clone("laptop")), before);
        EXPECT_FALSE(load_sync_settings().last_failure_reason.has_value());
    }
}

// A pull of the same working copy holds the lock: the sync waits, then
// fails having committed nothing.
TEST_F(SyncBranchFailures, SyncWaitsForThePullLockAndCommitsNothingWhileItIsHeld) {
    make_clones({"laptop"});
    auto held = FileLock::acquire(clone("laptop") / ".git" / "qel-sync-pull.lock",
                                  std::chrono::milliseconds(0));
    ASSERT_TRUE(held);
    write_bytes(clone("laptop") / "note.txt", "a note\n");
    const std::string before = state_of(clone("laptop"));

    const SyncReport report = sync("laptop");
    EXPECT_EQ(report.failed_step, PullStep::Lock);
    EXPECT_NE(stderr_of(report).find("is running"), std::string::npos);
    EXPECT_EQ(state_of(clone("laptop")), before);
}

}  // namespace
}  // namespace qel
