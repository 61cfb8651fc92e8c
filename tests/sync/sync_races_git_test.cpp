// sync_branch on real repositories in the situations that used to stall it:
// a file saved while the sync runs, a branch origin does not have yet,
// folders holding repositories of their own, and files still being
// written. None of them is a failure, and nothing written is lost.

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <qel_sync/sync/sync_branch.hpp>
#include <qel_sync/tamber/settings_store.hpp>

#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/git_fixtures.hpp"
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

using SyncRaces = testing::SyncBranchGit;

// The laptop saves seed.txt again just after the sync committed it (a
// post-commit hook writes it, once), while origin holds the desktop's
// change to the same file: the merge would overwrite the new save. The sync
// commits the save too and merges again; it succeeds, records nothing, and
// every line is in the laptop's files and on origin.
TEST_F(SyncRaces, FileSavedBetweenTheCommitAndTheMergeIsCommittedAndNotAFailure) {
    make_clones({"laptop", "desktop"});
    write_bytes(clone("desktop") / "seed.txt", "seed\nfrom the desktop\n");
    ASSERT_TRUE(sync("desktop").result);
    install_hook(clone("laptop") / ".git", "post-commit",
                 "#!/bin/sh\n"
                 "[ -e .git/qel-test-saved ] && exit 0\n"
                 ": >.git/qel-test-saved\n"
                 "printf 'seed\\nfrom the laptop\\nsaved during the sync\\n' >seed.txt\n");
    write_bytes(clone("laptop") / "seed.txt", "seed\nfrom the laptop\n");

    const SyncReport report = sync("laptop");
    ASSERT_TRUE(report.result) << to_string(report.result.error());
    ASSERT_TRUE(fs::exists(clone("laptop") / ".git" / "qel-test-saved"));
    EXPECT_EQ(git_stdout(clone("laptop"), {"status", "--porcelain", "--untracked-files=all"}), "");
    EXPECT_EQ(git_stdout(clone("laptop"), {"rev-parse", "HEAD"}), origin_tip());
    std::string all;
    for (const auto& [path, content] : testing::files_of(clone("laptop"))) {
        all += content;
    }
    for (const char* line : {"from the desktop\n", "saved during the sync\n"}) {
        EXPECT_NE(all.find(line), std::string::npos) << line << "in\n" << all;
    }
    const SyncSettings record = load_sync_settings();
    EXPECT_EQ(record.consecutive_failures, 0u);
    EXPECT_FALSE(record.next_retry_after_ts.has_value());
}

// A branch made on the laptop that origin does not have: the first sync
// creates it on origin, and the next one finds it there.
TEST_F(SyncRaces, BranchOriginLacksIsCreatedByTheFirstSync) {
    make_clones({"laptop"});
    git_ok(clone("laptop"), {"checkout", "-q", "-b", "ideas"});
    write_bytes(clone("laptop") / "idea.txt", "an idea\n");

    const SyncReport first = sync_branch("ideas", clone("laptop"));
    ASSERT_TRUE(first.result) << to_string(first.result.error());
    EXPECT_EQ(first.pushed_commits, 2u);
    EXPECT_EQ(git_stdout(origin(), {"rev-parse", "refs/heads/ideas"}),
              git_stdout(clone("laptop"), {"rev-parse", "HEAD"}));
    write_bytes(clone("laptop") / "idea.txt", "an idea, grown\n");
    const SyncReport second = sync_branch("ideas", clone("laptop"));
    ASSERT_TRUE(second.result) << to_string(second.result.error());
    EXPECT_EQ(second.pushed_commits, 1u);
    EXPECT_EQ(git_output(origin(), {"show", "ideas:idea.txt"}).out, "an idea, grown\n");
    EXPECT_EQ(load_sync_settings().consecutive_failures, 0u);
}

// Folders holding repositories of their own, one with a commit and one
// just made with `git init`: both are left out and named, never committed
// as a gitlink, and the file beside them syncs.
TEST_F(SyncRaces, FoldersWithTheirOwnRepositoryAreLeftOutAndTheRestSyncs) {
    make_clones({"laptop"});
    const fs::path with_commit = clone("laptop") / "tools" / "vendored";
    fs::create_directories(with_commit);
    git_ok(with_commit, {"init", "-q"});
    git_ok(with_commit, {"config", "user.name", "t"});
    git_ok(with_commit, {"config", "user.email", "t@example.invalid"});
    commit_file(with_commit, "lib.txt", "lib\n", "lib");
    const fs::path empty = clone("laptop") / "scratch";
    fs::create_directories(empty);
    git_ok(empty, {"init", "-q"});
    write_bytes(empty / "draft.txt", "draft\n");
    write_bytes(clone("laptop") / "note.txt", "a note\n");

    const SyncReport report = sync("laptop");
    ASSERT_TRUE(report.result) << to_string(report.result.error());
    EXPECT_EQ(report.committed_files, 1u);
    EXPECT_EQ(report.left_out,
              (std::vector<SyncLeftOut>{{"scratch", SyncLeftOut::Why::OwnRepository},
                                        {"tools/vendored", SyncLeftOut::Why::OwnRepository}}));
    EXPECT_EQ(git_stdout(origin(), {"ls-tree", "-r", branch_}).find("160000"), std::string::npos);
    EXPECT_EQ(git_stdout(origin(), {"ls-tree", "-r", "--name-only", branch_}),
              "note.txt\nseed.txt");
    // Still named, and still no failure, the next time.
    const SyncReport again = sync("laptop");
    ASSERT_TRUE(again.result) << to_string(again.result.error());
    EXPECT_EQ(again.left_out.size(), 2u);
    EXPECT_EQ(load_sync_settings().consecutive_failures, 0u);
}

// A file modified within the settle time waits for a later sync; one that
// stays fresh is committed once it has waited longer than the bound.
TEST_F(SyncRaces, FileStillBeingWrittenWaitsButNotForever) {
    make_clones({"laptop"});
    const fs::path settled = clone("laptop") / "settled.txt";
    write_bytes(settled, "written a while ago\n");
    fs::last_write_time(settled, fs::file_time_type::clock::now() - std::chrono::minutes(1));
    write_bytes(clone("laptop") / "fresh.txt", "being written\n");
    SyncBranchOptions options;
    options.settle = std::chrono::seconds(10);
    options.settle_bound = std::chrono::minutes(20);

    const SyncReport first = sync("laptop", options);
    ASSERT_TRUE(first.result) << to_string(first.result.error());
    EXPECT_EQ(first.left_out,
              (std::vector<SyncLeftOut>{{"fresh.txt", SyncLeftOut::Why::BeingWritten}}));
    EXPECT_EQ(git_stdout(origin(), {"ls-tree", "-r", "--name-only", branch_}),
              "seed.txt\nsettled.txt");

    // Deferred for longer than the bound (here: any time at all), it goes.
    options.settle_bound = std::chrono::milliseconds(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const SyncReport second = sync("laptop", options);
    ASSERT_TRUE(second.result) << to_string(second.result.error());
    EXPECT_TRUE(second.left_out.empty());
    EXPECT_EQ(git_stdout(origin(), {"ls-tree", "-r", "--name-only", branch_}),
              "fresh.txt\nseed.txt\nsettled.txt");
    EXPECT_EQ(read_text_normalized(clone("laptop") / "fresh.txt"), "being written\n");
}

}  // namespace
}  // namespace qel
