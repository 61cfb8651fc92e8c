#pragma once

// Real repositories for the pull tests: a bare remote "fake-remote.git", a
// seeder that pushes to it and a worktree clone whose branch has no upstream
// tracking, in a temporary directory, with a temporary home for the sync
// record.

#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "sync_fixtures/git_fixtures.hpp"
#include "sync_fixtures/native_text.hpp"
#include "sync_fixtures/temp_dir.hpp"
#include "sync_fixtures/temporary_home.hpp"

namespace qel::testing {

namespace fs = std::filesystem;

inline bool entry_exists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

class PullBranchGit : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!git_available()) {
            GTEST_SKIP() << "git cannot be run here (not on PATH, or a Windows build under Wine)";
        }
    }

    fs::path remote() const { return dir_.path() / "fake-remote.git"; }
    fs::path seeder() const { return dir_.path() / "seeder"; }
    fs::path worktree() const { return dir_.path() / "worktree"; }

    // Remote with "seed.txt" on the default branch, pushed by the seeder,
    // and a worktree clone whose branch no longer tracks the remote.
    void make_repos() {
        init_bare_remote(remote());
        clone_repo(remote(), seeder());
        branch_ = current_branch(seeder());
        commit_file(seeder(), "seed.txt", "seed\n", "seed commit");
        git_ok(seeder(), {"push", "origin", branch_});
        clone_repo(remote(), worktree());
        git_ok(worktree(), {"branch", "--unset-upstream"});
        ASSERT_NE(git_output(worktree(), {"rev-parse", "--abbrev-ref", "@{upstream}"}).exit_code,
                  0u);
    }

    // A new commit on `branch` of the remote, pushed by the seeder.
    void push_from_seeder(const std::string& branch, const std::string& file,
                          const std::string& content) {
        commit_file(seeder(), file, content, "update " + file);
        git_ok(seeder(), {"push", "origin", branch});
    }

    // Local work in `dir` that the remote's deletion of `file` conflicts
    // with: -X theirs settles content conflicts, not modify/delete.
    void make_modify_delete_conflict(const fs::path& dir, const std::string& branch,
                                     const std::string& file) {
        commit_file(dir, file, "changed locally\n", "local change");
        git_ok(seeder(), {"rm", "-q", file});
        git_ok(seeder(), {"commit", "-q", "-m", "delete " + file});
        git_ok(seeder(), {"push", "origin", branch});
    }

    TemporaryHome home_;
    UniqueTempDir dir_{"qel-pull-"};
    std::string branch_;
};

}  // namespace qel::testing
