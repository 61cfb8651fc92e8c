// A rebase that runs past the time limit: the line says it was stopped at
// the limit, not that it stopped on a conflict. POSIX only: a smudge filter
// that sleeps (as git-lfs on a slow link does) is a shell command.

#include <gtest/gtest.h>

#include <string>

#include "sync_fixtures/fixture_test.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "tool_test_support.hpp"

namespace qel::testing {
namespace {

TEST(ToolPullTimeLimit, ARebaseStoppedAtTheLimitIsNotCalledAConflict) {
    if (!git_available()) {
        GTEST_SKIP() << "git cannot be run here";
    }
    run_fixture_test([] {
        const TemporaryHome home;
        const BehindRepos repos;
        // The remote's new commit changes a file the rebase has to check
        // out through a filter that takes longer than the limit.
        write_bytes(repos.worktree() / ".git" / "info" / "attributes", "*.txt filter=slow\n");
        git_ok(repos.worktree(), {"config", "filter.slow.smudge", "sleep 10; cat"});
        git_ok(repos.worktree(), {"config", "filter.slow.clean", "cat"});
        commit_file(repos.worktree(), "local.md", "local\n", "local change");

        const ChildOutput run =
            run_tool({"pull", "-C", repos.worktree_arg(), "--timeout", "2s", repos.branch()});
        EXPECT_EQ(run.exit_code, 1u) << run.out << run.err;
        EXPECT_NE(run.err.find("did not finish within its time limit"), std::string::npos)
            << run.err;
        EXPECT_TRUE(run.err.ends_with("; the rebase was stopped at the time limit and is left in "
                                      "progress, the next pull aborts it\n"))
            << run.err;
        EXPECT_EQ(run.err.find("conflict"), std::string::npos) << run.err;
    });
}

}  // namespace
}  // namespace qel::testing
