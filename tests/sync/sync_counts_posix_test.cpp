// sync_branch when git cannot count the commits it pulls: the round stops
// before the working copy moves, instead of reporting that none came in.
// A wrapper named git, first on PATH, fails the first `rev-list --count`
// and hands every other command to the real git; a shell script only works
// as git on POSIX, and the rule is the same on every platform.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <qel_sync/sync/sync_branch.hpp>

#include "sync_fixtures/env_var.hpp"
#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/fixture_process.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "sync_git_repos.hpp"

namespace qel {
namespace {

namespace fs = std::filesystem;
using testing::commit_file;
using testing::git_ok;
using testing::git_stdout;
using testing::write_bytes;

using SyncBranchCounts = testing::SyncBranchGit;

TEST_F(SyncBranchCounts, ACountGitCannotGiveStopsTheRoundBeforeTheWorkingCopyMoves) {
    make_clones({"laptop", "desktop"});
    commit_file(clone("desktop"), "desktop.txt", "from the desktop\n", "desktop commit");
    git_ok(clone("desktop"), {"push", "-q", "origin", branch_});
    write_bytes(clone("laptop") / "laptop.txt", "from the laptop\n");
    const std::string origin_before = origin_tip();

    const std::optional<fs::path> git = testing::find_on_path("git");
    ASSERT_TRUE(git.has_value());
    const fs::path wrapper_dir = place() / "wrapper";
    fs::create_directories(wrapper_dir);
    const fs::path failed_once = place() / "count-failed";
    write_bytes(wrapper_dir / "git",
                "#!/bin/sh\n"
                "case \" $* \" in *' rev-list --count '*)\n"
                "  if [ ! -e '" + failed_once.string() + "' ]; then\n"
                "    : >'" + failed_once.string() + "'\n"
                "    echo 'fatal: out of memory, malloc failed' >&2\n"
                "    exit 128\n"
                "  fi;;\n"
                "esac\n"
                "exec '" + fs::absolute(*git).string() + "' \"$@\"\n");
    ASSERT_EQ(::chmod((wrapper_dir / "git").c_str(), 0755), 0);

    SyncBranchOptions options;
    options.message = "laptop commit";
    const SyncReport first = [&] {
        const testing::ScopedEnvVar path(
            "PATH", wrapper_dir.string() + ":" + std::string(std::getenv("PATH")));
        return sync("laptop", options);
    }();
    ASSERT_TRUE(fs::exists(failed_once)) << "the sync counted no commits";
    ASSERT_FALSE(first.result) << "pulled " << first.pulled_commits << " commits";
    EXPECT_EQ(first.failed_step, PullStep::Merge);
    const auto* nonzero = std::get_if<Nonzero>(&first.result.error());
    ASSERT_NE(nonzero, nullptr) << to_string(first.result.error());
    EXPECT_NE(nonzero->stderr_text.find("out of memory"), std::string::npos);
    // The local commit stays as it was made; the desktop's file has not
    // come in and nothing went out.
    EXPECT_EQ(git_stdout(clone("laptop"), {"log", "-1", "--format=%s"}), "laptop commit");
    EXPECT_FALSE(fs::exists(clone("laptop") / "desktop.txt"));
    EXPECT_EQ(git_stdout(clone("laptop"), {"status", "--porcelain"}), "");
    EXPECT_EQ(origin_tip(), origin_before);

    // With git counting again, the next sync brings the commit in and says so.
    const SyncReport second = sync("laptop");
    ASSERT_TRUE(second.result) << to_string(second.result.error());
    EXPECT_EQ(second.pulled_commits, 1u);
    EXPECT_TRUE(fs::exists(clone("laptop") / "desktop.txt"));
    EXPECT_EQ(git_stdout(clone("laptop"), {"rev-parse", "HEAD"}), origin_tip());
}

}  // namespace
}  // namespace qel
