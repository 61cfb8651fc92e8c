// Putting stashed changes back at the end of a pull, under its lock, on
// real repositories: a working copy that changed between the rebase and the
// restore (an editor saving while the pull ran) is left exactly as it is,
// and the stash keeps everything.

#include <cctype>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qel_sync/sync/pull.hpp>

#include "pull_git_repos.hpp"
#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "sync_fixtures/native_text.hpp"

namespace qel {
namespace {

namespace fs = std::filesystem;
using testing::commit_file;
using testing::entry_exists;
using testing::git_stdout;
using testing::read_bytes;
using testing::read_text_normalized;
using testing::write_bytes;

using PullRestore = testing::PullBranchGit;

struct SavedMeanwhileCase {
    const char* what;
    const char* file;  // written once the rebase has run, before the restore
};

void PrintTo(const SavedMeanwhileCase& saved, std::ostream* out) {
    *out << saved.what;
}

class PullRestoreMeanwhile : public PullRestore,
                             public ::testing::WithParamInterface<SavedMeanwhileCase> {};

TEST_P(PullRestoreMeanwhile, LeavesTheSaveAloneAndEverythingInTheStash) {
    make_repos();
    push_from_seeder(branch_, "seed.txt", "seed v2\n");
    // A commit of its own, so that the pull rebases; changes to stash.
    commit_file(worktree(), "other.txt", "one\n", "other file");
    write_bytes(worktree() / "other.txt", "two\n");
    write_bytes(worktree() / "notes.txt", "notes\n");

    const fs::path saved = worktree() / GetParam().file;
    PullBranchOptions options;
    options.restore_local_changes = true;
    options.on_step = [&](PullStep step, std::chrono::nanoseconds) {
        if (step == PullStep::Rebase) {
            write_bytes(saved, "saved while pulling\n");
        }
    };
    const PullReport report = pull_branch(branch_, worktree(), options);
    ASSERT_TRUE(report.result) << to_string(report.result.error());
    ASSERT_TRUE(report.stash_commit);
    ASSERT_TRUE(report.restore);
    EXPECT_EQ(report.restore->outcome, LocalChangesRestore::Outcome::ChangedMeanwhile);
    EXPECT_EQ(report.restore->stash_entry, "stash@{0}");

    EXPECT_EQ(read_bytes(saved), "saved while pulling\n");
    EXPECT_EQ(read_text_normalized(worktree() / "seed.txt"), "seed v2\n");
    // The entry's files as the pull left them, where no save went.
    const std::string file = GetParam().file;
    if (file != "notes.txt") {
        EXPECT_FALSE(entry_exists(worktree() / "notes.txt")) << "the entry was applied";
    }
    if (file != "other.txt") {
        EXPECT_EQ(read_text_normalized(worktree() / "other.txt"), "one\n");
    }
    EXPECT_EQ(git_stdout(worktree(), {"rev-parse", "stash@{0}"}), *report.stash_commit);
    EXPECT_EQ(git_stdout(worktree(), {"show", "stash@{0}:other.txt"}), "two");
    EXPECT_EQ(git_stdout(worktree(), {"show", "stash@{0}^3:notes.txt"}), "notes");
}

INSTANTIATE_TEST_SUITE_P(
    Saves, PullRestoreMeanwhile,
    ::testing::Values(SavedMeanwhileCase{"a new file", "draft.txt"},
                      SavedMeanwhileCase{"a tracked file the entry changes", "other.txt"},
                      SavedMeanwhileCase{"an untracked file the entry holds", "notes.txt"}),
    [](const ::testing::TestParamInfo<SavedMeanwhileCase>& info) {
        std::string name;
        for (const char c : std::string(info.param.file)) {
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

// origin puts a file where an untracked file of the user's was, as the
// file itself or where one of its folders would be: nothing is applied (git
// would put the tracked changes back and stop at that file), the working
// copy is origin's, and the entry holds every change.
struct ClashCase {
    const char* what;
    const char* origin_adds;
    const char* untracked;
};

void PrintTo(const ClashCase& clash, std::ostream* out) {
    *out << clash.what;
}

class PullRestoreClash : public PullRestore, public ::testing::WithParamInterface<ClashCase> {};

TEST_P(PullRestoreClash, KeepsEveryChangeInTheStashAndNamesTheFile) {
    const ClashCase& c = GetParam();
    make_repos();
    push_from_seeder(branch_, c.origin_adds, "origin's\n");
    write_bytes(worktree() / "seed.txt", "my seed\n");
    fs::create_directories((worktree() / c.untracked).parent_path());
    write_bytes(worktree() / c.untracked, "mine\n");

    PullBranchOptions options;
    options.restore_local_changes = true;
    const PullReport report = pull_branch(branch_, worktree(), options);
    ASSERT_TRUE(report.result) << to_string(report.result.error());
    ASSERT_TRUE(report.restore);
    EXPECT_EQ(report.restore->outcome, LocalChangesRestore::Outcome::UntrackedClash);
    EXPECT_EQ(report.restore->clashing_files, std::vector<std::string>{c.untracked});
    EXPECT_EQ(report.restore->stash_entry, "stash@{0}");
    EXPECT_EQ(git_stdout(worktree(), {"status", "--porcelain", "--untracked-files=all"}), "");
    EXPECT_EQ(read_text_normalized(worktree() / c.origin_adds), "origin's\n");
    EXPECT_EQ(git_stdout(worktree(), {"rev-parse", "stash@{0}"}), *report.stash_commit);
    EXPECT_EQ(git_stdout(worktree(), {"show", "stash@{0}:seed.txt"}), "my seed");
    EXPECT_EQ(git_stdout(worktree(), {"show", std::string("stash@{0}^3:") + c.untracked}), "mine");
}

INSTANTIATE_TEST_SUITE_P(Places, PullRestoreClash,
                         ::testing::Values(ClashCase{"the file", "new.txt", "new.txt"},
                                           ClashCase{"a folder", "notes", "notes/today.txt"}),
                         [](const ::testing::TestParamInfo<ClashCase>& info) {
                             return std::string(info.param.origin_adds == std::string("notes")
                                                    ? "AFolder"
                                                    : "TheFile");
                         });

}  // namespace
}  // namespace qel
