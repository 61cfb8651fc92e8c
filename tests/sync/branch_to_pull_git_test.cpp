// The branch a pull takes when none is named, on real repositories: the one
// checked out, the one a stopped rebase is on, and words that name what
// stands in the way where HEAD is detached.

#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include <qel_sync/sync/checked_out_branch.hpp>

#include "pull_git_repos.hpp"
#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/git_fixtures.hpp"

namespace qel {
namespace {

namespace fs = std::filesystem;
using testing::commit_file;
using testing::git_ok;

enum class Setup { CheckedOut, StoppedRebase, Bisect, Detached, NoRepository };

struct BranchCase {
    const char* what;
    Setup setup;
    bool found;       // the branch of the repos, else `why`
    const char* why;  // the words, when not found and not git's failure
    bool git_error;   // git failed while asked
};

void PrintTo(const BranchCase& c, std::ostream* out) {
    *out << c.what;
}

class BranchToPull : public testing::PullBranchGit,
                     public ::testing::WithParamInterface<BranchCase> {};

TEST_P(BranchToPull, IsTheOneAPullTakes) {
    const BranchCase& c = GetParam();
    make_repos();
    fs::path where = worktree();
    switch (c.setup) {
        case Setup::CheckedOut:
            break;
        case Setup::StoppedRebase:
            // A local commit and origin's change to the same line, without
            // -X theirs: the rebase stops on the conflict, HEAD detached.
            commit_file(worktree(), "seed.txt", "local\n", "local");
            push_from_seeder(branch_, "seed.txt", "remote\n");
            git_ok(worktree(), {"fetch", "-q", "origin"});
            ASSERT_NE(testing::git_output(worktree(), {"rebase", "origin/" + branch_}).exit_code,
                      0u);
            break;
        case Setup::Bisect:
            git_ok(worktree(), {"bisect", "start"});
            git_ok(worktree(), {"checkout", "-q", "--detach"});
            break;
        case Setup::Detached:
            git_ok(worktree(), {"checkout", "-q", "--detach"});
            break;
        case Setup::NoRepository:
            where = dir_.path() / "plain";
            fs::create_directories(where);
            break;
    }
    const auto branch = branch_to_pull(where, Duration::from_secs(30));
    if (c.found) {
        ASSERT_TRUE(branch) << branch.error().why;
        EXPECT_EQ(*branch, branch_);
        return;
    }
    ASSERT_FALSE(branch) << *branch;
    EXPECT_EQ(branch.error().git_error.has_value(), c.git_error);
    EXPECT_EQ(branch.error().why, c.why);
}

INSTANTIATE_TEST_SUITE_P(
    Heads, BranchToPull,
    ::testing::Values(
        BranchCase{"checked out", Setup::CheckedOut, true, "", false},
        BranchCase{"a stopped rebase", Setup::StoppedRebase, true, "", false},
        BranchCase{"a bisect", Setup::Bisect, false,
                   "a bisect is under way (HEAD is detached at the commit it tests), so there is "
                   "no checked-out branch to pull; end it with `git bisect reset` and pull again",
                   false},
        BranchCase{"detached", Setup::Detached, false,
                   "HEAD is detached, so there is no checked-out branch to pull; check out the "
                   "branch to pull and pull again",
                   false},
        BranchCase{"no repository", Setup::NoRepository, false, "", true}),
    [](const ::testing::TestParamInfo<BranchCase>& info) {
        std::string name;
        for (const char ch : std::string(info.param.what)) {
            name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        }
        return name;
    });

}  // namespace
}  // namespace qel
