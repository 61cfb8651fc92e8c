#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sync/rebase_recovery.hpp"
#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/native_text.hpp"
#include "sync_fixtures/quoted_form.hpp"
#include "sync_fixtures/temp_dir.hpp"

namespace qel {
namespace {

namespace fs = std::filesystem;
using testing::path_to_utf8;
using testing::write_bytes;

// A working copy whose ".git" is a file, next to candidate git directories:
// "busy" holds a rebase in progress, "idle" does not. The working copy
// itself holds a "rebase-merge" so that a path resolving to it by mistake
// (an empty "gitdir:") would show.
class GitdirFile : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(worktree());
        fs::create_directories(busy() / "rebase-merge");
        fs::create_directories(idle() / "refs");
        fs::create_directories(worktree() / "rebase-merge");
    }

    fs::path root() const { return temp_.path(); }
    fs::path worktree() const { return root() / "wt"; }
    fs::path busy() const { return root() / fs::path(u8"busy-g\u00e9"); }
    fs::path idle() const { return root() / "idle"; }
    bool answer_for(const std::string& content) {
        write_bytes(worktree() / ".git", content);
        return gitdir_has_rebase_in_progress(worktree());
    }

    testing::UniqueTempDir temp_;
};

TEST_F(GitdirFile, RecognisesOnlyExactGitdirLines) {
    const std::string busy_path = path_to_utf8(busy());
    const std::string idle_path = path_to_utf8(idle());
    struct Case {
        std::string content;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"gitdir: " + busy_path + "\n", true},
        {"gitdir:" + busy_path, true},
        {"   gitdir:   " + busy_path + "   \n", true},
        {"gitdir: " + busy_path + "\r\n", true},
        {"\tgitdir: " + busy_path + " \r\n\r\n", true},
        {"\xc2\xa0gitdir:\xe2\x80\x83" + busy_path + "\xe3\x80\x80\n", true},
        {"gitdir: " + idle_path + "\ngitdir: " + busy_path + "\n", true},
        {"# written by hand\r\ngitdir: " + busy_path, true},
        {"gitdir: ../busy-g\xc3\xa9\n", true},
        {"gitdir: " + idle_path + "\n", false},
        {"gitdir: ../idle\n", false},
        {"GITDIR: " + busy_path + "\n", false},
        {"Gitdir: " + busy_path + "\n", false},
        {"gitdir : " + busy_path + "\n", false},
        {"git-dir: " + busy_path + "\n", false},
        {"x gitdir: " + busy_path + "\n", false},
        {"gitdir: " + busy_path + "\xff\n", false},
        {"\xff\ngitdir: " + busy_path + "\n", false},
        {"gitdir:\n", false},
        {"gitdir:   \r\n", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(answer_for(c.content), c.expected) << "content: " << c.content;
    }
}

// The file system would see these paths cut short at the NUL, that is, as
// the busy directory itself, which exists; git's own reading of the file
// differs, so such a line names nothing.
TEST_F(GitdirFile, LineHoldingANulNamesNothing) {
    const std::string busy_path = path_to_utf8(busy());
    const std::string nul(1, '\0');
    struct Case {
        std::string content;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"gitdir: " + busy_path + nul + "/elsewhere\n", false},
        {"gitdir: " + busy_path + nul + "\n", false},
        {"gitdir: " + nul + busy_path + "\n", false},
        {"gitdir: " + busy_path + nul + "x\ngitdir: " + busy_path + "\n", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(answer_for(c.content), c.expected) << testing::quote_text(c.content);
    }
}

// git refuses a ".git" file over 1 MiB; so does recovery, whatever the
// file's first line says.
TEST_F(GitdirFile, FileOverOneMebibyteIsNoGitdirFile) {
    const std::string line = "gitdir: " + path_to_utf8(busy()) + "\n";
    const std::size_t limit = std::size_t{1} << 20;
    struct Case {
        std::size_t size;
        bool expected;
    };
    for (const Case& c : std::vector<Case>{{limit, true}, {limit + 1, false}, {2 * limit, false}}) {
        std::string content = line;
        content.resize(c.size, '\n');
        EXPECT_EQ(answer_for(content), c.expected) << c.size << " bytes";
    }
}

TEST_F(GitdirFile, WorktreePathHoldingANulNamesNothing) {
    write_bytes(worktree() / ".git", "gitdir: " + path_to_utf8(busy()) + "\n");
    ASSERT_TRUE(gitdir_has_rebase_in_progress(worktree()));
    // Cut at the NUL, this would be the working copy above.
    fs::path::string_type odd = worktree().native();
    odd.push_back(fs::path::value_type{});
    odd += fs::path("x").native();
    EXPECT_FALSE(gitdir_has_rebase_in_progress(fs::path(odd)));
}

TEST_F(GitdirFile, RebaseApplyCountsLikeRebaseMerge) {
    fs::create_directories(idle() / "rebase-apply");
    EXPECT_TRUE(answer_for("gitdir: " + path_to_utf8(idle()) + "\n"));
}

TEST_F(GitdirFile, DirectoryOrMissingDotGitIsNoGitdirFile) {
    EXPECT_FALSE(gitdir_has_rebase_in_progress(worktree()));
    fs::create_directories(worktree() / ".git" / "rebase-merge");
    EXPECT_FALSE(gitdir_has_rebase_in_progress(worktree()));
    EXPECT_FALSE(gitdir_has_rebase_in_progress(root() / "does-not-exist"));
}

}  // namespace
}  // namespace qel
