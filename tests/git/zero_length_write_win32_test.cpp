// A child's zero-length write completes a pending pipe read with no bytes
// while the pipe stays open. Both the runner and the test fixtures must read
// on past it to the real end of the stream; a reader that stopped there
// would return "before" alone on Windows. Wine 8 drops a zero-length write
// on a pipe (the reader never sees it), so under Wine these cases show only
// that the whole output arrives, not the fault itself.

#include <gtest/gtest.h>

#include <filesystem>

#include <qel_sync/git/run_git.hpp>

#include "fake_git/fake_git_fixture.hpp"
#include "sync_fixtures/env_var.hpp"
#include "sync_fixtures/fixture_process.hpp"
#include "sync_fixtures/temp_dir.hpp"

#ifndef QEL_WIN32_PROBE
#error "QEL_WIN32_PROBE must name the built probe program"
#endif

namespace qel {
namespace {

TEST(ZeroLengthWriteWin32, FixtureReadsPastIt) {
    const testing::ChildRun run = testing::run_captured(QEL_WIN32_PROBE, {"zero-writes"});
    ASSERT_TRUE(run.output) << run.start_error;
    EXPECT_EQ(run.output->out, "beforeafter");
    EXPECT_EQ(run.output->exit_code, 0u);
}

TEST(ZeroLengthWriteWin32, RunnerReadsPastIt) {
    const testing::UniqueTempDir dir("qel-zero-write-");
    std::filesystem::copy_file(QEL_WIN32_PROBE, dir.path() / "git.exe");
    const testing::ScopedEnvVar path("PATH", dir.path().native());
    const auto result = run_git({"zero-writes"}, std::nullopt, Duration::from_secs(60));
    ASSERT_TRUE(result) << to_string(result.error());
    EXPECT_EQ(*result, "beforeafter");
}

}  // namespace
}  // namespace qel
