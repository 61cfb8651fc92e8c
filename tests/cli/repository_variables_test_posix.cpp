// A pull or sync started with git's repository variables pointing at another
// clone (as in a hook that git runs, or a shell that exported them) works on
// the clone named with -C, and leaves the other one as it was: its HEAD, its
// stash, its index and its files.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "sync_fixtures/env_var.hpp"
#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/fixture_test.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "sync_fixtures/native_text.hpp"
#include "tool_test_support.hpp"

namespace qel::testing {
namespace {

namespace fs = std::filesystem;

// What a person would look at in the other clone.
struct CloneState {
    std::string head;
    std::string stash;
    std::string status;
    std::string files;
    bool operator==(const CloneState&) const = default;
};

std::ostream& operator<<(std::ostream& out, const CloneState& s) {
    return out << "HEAD " << s.head << ", stash [" << s.stash << "], status [" << s.status
               << "], files [" << s.files << "]";
}

CloneState state_of(const fs::path& clone) {
    return {git_stdout(clone, {"rev-parse", "HEAD"}), git_stdout(clone, {"stash", "list"}),
            git_stdout(clone, {"status", "--porcelain", "--untracked-files=all"}),
            git_stdout(clone, {"ls-files", "-s"})};
}

struct Variable {
    const char* name;
    fs::path (*value)(const fs::path& other);
};

const std::vector<Variable> kVariables = {
    {"GIT_DIR", [](const fs::path& b) { return b / ".git"; }},
    {"GIT_WORK_TREE", [](const fs::path& b) { return b; }},
    {"GIT_INDEX_FILE", [](const fs::path& b) { return b / ".git" / "index"; }},
    {"GIT_COMMON_DIR", [](const fs::path& b) { return b / ".git"; }},
    {"GIT_OBJECT_DIRECTORY", [](const fs::path& b) { return b / ".git" / "objects"; }},
};

class ToolRepositoryVariables : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!git_available()) {
            GTEST_SKIP() << "git cannot be run here (not on PATH)";
        }
    }
};

// The other clone, one commit behind like the worktree, with an edit and a
// file of its own that a stash would take.
fs::path other_clone(const BehindRepos& repos) {
    const fs::path b = repos.root() / "other";
    clone_repo(repos.remote(), b);
    git_ok(b, {"reset", "--hard", "HEAD~1"});
    write_bytes(b / "seed.txt", "edited in b\n");
    write_bytes(b / "only-in-b.txt", "b's own\n");
    return b;
}

TEST_F(ToolRepositoryVariables, PullAndSyncChangeOnlyTheCloneGiven) {
    for (const char* command : {"pull", "sync"}) {
        for (const Variable& variable : kVariables) {
            SCOPED_TRACE(std::string(command) + " with " + variable.name);
            run_fixture_test([&] {
                const TemporaryHome home;
                const BehindRepos repos;
                const fs::path b = other_clone(repos);
                write_bytes(repos.worktree() / "local.txt", "made in a\n");
                const CloneState b_before = state_of(b);
                ChildOutput run;
                {
                    const ScopedEnvVar set(variable.name, variable.value(b).native());
                    run = run_tool({command, "-C", repos.worktree_arg(), repos.branch()});
                }
                EXPECT_EQ(run.exit_code, 0u) << run.out << run.err;
                EXPECT_EQ(state_of(b), b_before);
                const std::string remote_head =
                    git_stdout(repos.remote(), {"rev-parse", repos.branch()});
                if (std::string(command) == "pull") {
                    EXPECT_EQ(git_stdout(repos.worktree(), {"rev-parse", "HEAD"}), remote_head);
                    // The pull put a's own file in a's stash.
                    EXPECT_EQ(git_stdout(repos.worktree(), {"show", "stash@{0}^3:local.txt"}),
                              "made in a");
                } else {
                    EXPECT_EQ(git_stdout(repos.worktree(), {"rev-parse", "HEAD"}), remote_head);
                    EXPECT_EQ(git_stdout(repos.remote(), {"show", repos.branch() + ":local.txt"}),
                              "made in a");
                }
                EXPECT_EQ(read_bytes(repos.worktree() / "seed.txt"), "seed v2\n");
            });
        }
    }
}

}  // namespace
}  // namespace qel::testing
