// sync_branch on real repositories: clones that edit and sync in rounds end
// up holding origin's tree with every edit in it, and two clones editing the
// same lines end with both sides in their files.

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qel_sync/sync/sync_branch.hpp>
#include <qel_sync/tamber/settings_store.hpp>

#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "sync_fixtures/native_text.hpp"
#include "sync_git_repos.hpp"

namespace qel {
namespace {

namespace fs = std::filesystem;
using testing::files_of;
using testing::git_ok;
using testing::git_output;
using testing::git_stdout;
using testing::read_text_normalized;
using testing::write_bytes;

using SyncBranchConvergence = testing::SyncBranchGit;

void expect_clean_on_branch(const fs::path& dir, const std::string& branch) {
    EXPECT_EQ(git_stdout(dir, {"status", "--porcelain", "--untracked-files=all"}), "") << dir;
    EXPECT_EQ(git_stdout(dir, {"symbolic-ref", "HEAD"}), "refs/heads/" + branch) << dir;
    EXPECT_FALSE(fs::exists(dir / ".git" / "rebase-merge")) << dir;
    EXPECT_FALSE(fs::exists(dir / ".git" / "rebase-apply")) << dir;
}

// Three clones edit between syncs (each adds a file every round, edits the
// one it added the round before and deletes the one from two rounds back),
// and sync in turns, so that each sync but the first of a round has the
// others' new commits to pull under its own. Every edit is also made to a
// hand-kept picture of what the tree must end up as.
TEST_F(SyncBranchConvergence, ClonesSyncingInRoundsEndWithOriginsTreeAndEveryEdit) {
    const std::vector<std::string> names = {"laptop", "desktop", "phone"};
    make_clones(names);
    std::map<std::string, std::string> expected = {{"seed.txt", "seed\n"}};
    std::vector<std::string> messages;
    constexpr int kRounds = 4;

    for (int round = 0; round < kRounds; ++round) {
        for (const std::string& name : names) {
            const std::string added = name + "-" + std::to_string(round) + ".txt";
            const std::string content =
                name + " wrote this in round " + std::to_string(round) + "\n";
            write_bytes(clone(name) / added, content);
            expected[added] = content;
            if (round >= 1) {
                const std::string edited = name + "-" + std::to_string(round - 1) + ".txt";
                expected[edited] += "and edited it in round " + std::to_string(round) + "\n";
                write_bytes(clone(name) / edited, expected[edited]);
            }
            if (round >= 2) {
                const std::string deleted = name + "-" + std::to_string(round - 2) + ".txt";
                fs::remove(clone(name) / deleted);
                expected.erase(deleted);
            }
        }
        for (const std::string& name : names) {
            const std::string message = name + " round " + std::to_string(round);
            SyncBranchOptions options;
            options.message = message;
            const SyncReport report = sync(name, options);
            ASSERT_TRUE(report.result) << name << ": " << to_string(report.result.error());
            EXPECT_TRUE(report.local_commit.has_value()) << message;
            // The local commit, and the merge that brought the others' in
            // when there were any.
            EXPECT_EQ(report.pushed_commits, report.pulled_commits > 0 ? 2u : 1u) << message;
            messages.push_back(message);
        }
    }
    // Left to settle: one more sync each brings the last ones' commits.
    for (const std::string& name : names) {
        const SyncReport report = sync(name);
        ASSERT_TRUE(report.result) << name << ": " << to_string(report.result.error());
        EXPECT_FALSE(report.local_commit.has_value()) << name;
        EXPECT_EQ(report.pushed_commits, 0u) << name;
    }

    const std::string tip = origin_tip();
    for (const std::string& name : names) {
        EXPECT_EQ(git_stdout(clone(name), {"rev-parse", "HEAD"}), tip) << name;
        EXPECT_EQ(files_of(clone(name)), expected) << name;
        expect_clean_on_branch(clone(name), branch_);
    }
    const std::vector<std::string> subjects = origin_subjects();
    for (const std::string& message : messages) {
        EXPECT_NE(std::find(subjects.begin(), subjects.end(), message), subjects.end())
            << message << " is not in origin's history";
    }
    EXPECT_EQ(git_stdout(origin(), {"rev-list", "--count", "--no-merges", branch_}),
              std::to_string(messages.size() + 1))
        << "one commit of changes per sync, and the seed";
    EXPECT_EQ(load_sync_settings().consecutive_failures, 0u);
}

// What a sync with nothing to do does: nothing committed, pulled or pushed,
// and no commit made.
TEST_F(SyncBranchConvergence, NothingToDoChangesNothing) {
    make_clones({"laptop"});
    const std::string before = origin_tip();
    const SyncReport report = sync("laptop");
    ASSERT_TRUE(report.result) << to_string(report.result.error());
    EXPECT_FALSE(report.local_commit.has_value());
    EXPECT_EQ(report.committed_files, 0u);
    EXPECT_EQ(report.pulled_commits, 0u);
    EXPECT_EQ(report.pushed_commits, 0u);
    EXPECT_EQ(report.head_after, before);
    EXPECT_EQ(origin_tip(), before);
    EXPECT_EQ(git_stdout(clone("laptop"), {"stash", "list"}), "");
}

// Both clones change the same line. The second to sync merges the first's
// commit in: the file keeps origin's side (the first's, which every other
// machine already has), a conflict copy beside it holds its own, and both
// commits are in history.
TEST_F(SyncBranchConvergence, SameLinesEditedOnTwoClonesKeepBothSides) {
    make_clones({"laptop", "desktop"});
    write_bytes(clone("laptop") / "seed.txt", "seed as the laptop has it\n");
    write_bytes(clone("desktop") / "seed.txt", "seed as the desktop has it\n");

    SyncBranchOptions laptop_options;
    laptop_options.message = "laptop edit";
    const SyncReport first = sync("laptop", laptop_options);
    ASSERT_TRUE(first.result) << to_string(first.result.error());
    SyncBranchOptions desktop_options;
    desktop_options.message = "desktop edit";
    const SyncReport second = sync("desktop", desktop_options);
    ASSERT_TRUE(second.result) << to_string(second.result.error());
    EXPECT_EQ(second.committed_files, 1u);
    EXPECT_EQ(second.pulled_commits, 1u);
    EXPECT_EQ(second.pushed_commits, 2u);
    ASSERT_EQ(second.conflicts.size(), 1u);
    EXPECT_EQ(second.conflicts[0].path, "seed.txt");
    const std::string copy = second.conflicts[0].copy;
    const SyncReport third = sync("laptop");
    ASSERT_TRUE(third.result) << to_string(third.result.error());
    EXPECT_TRUE(third.conflicts.empty());

    for (const char* name : {"laptop", "desktop"}) {
        EXPECT_EQ(read_text_normalized(clone(name) / "seed.txt"), "seed as the laptop has it\n")
            << name;
        EXPECT_EQ(read_text_normalized(clone(name) / copy), "seed as the desktop has it\n") << name;
        EXPECT_EQ(git_stdout(clone(name), {"rev-parse", "HEAD"}), origin_tip()) << name;
        expect_clean_on_branch(clone(name), branch_);
    }
    EXPECT_EQ(git_stdout(origin(), {"log", "--format=%s", "--no-merges", branch_}),
              "desktop edit\nlaptop edit\nseed commit");
    EXPECT_EQ(git_stdout(origin(), {"rev-list", "--count", "--merges", branch_}), "1");
}

}  // namespace
}  // namespace qel
