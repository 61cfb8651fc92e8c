// The no-upstream scenario as the test executable runs it: QEL_HOME is what
// it was before, whatever it was, and the temporary directory is gone,
// whether the scenario passes or stops.

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "fake_git/fake_git_fixture.hpp"
#include "sync_fixtures/env_var.hpp"
#include "sync_fixtures/fixture_failure.hpp"
#include "sync_fixtures/fixture_process.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "sync_fixtures/native_text.hpp"
#include "sync_fixtures/temp_dir.hpp"
#include "sync_works_without_upstream_tracking.hpp"

namespace qel::testing {
namespace {

namespace fs = std::filesystem;

// The system temporary directory is pointed at a directory of the test's
// own, so that what the scenario leaves behind shows. The entry takes the
// test lock itself; it is not recursive, so no test here holds it.
class ScenarioTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!git_available()) {
            GTEST_SKIP() << "git cannot be run here (not on PATH, or a Windows build under Wine)";
        }
    }

    // Runs the test entry with the temporary directory moved; returns the
    // message it stopped with, if it stopped.
    std::optional<std::string> run_entry() {
        const ScopedEnvVar tmpdir("TMPDIR", temp_root_.path().native());
        const ScopedEnvVar tmp("TMP", temp_root_.path().native());
        const ScopedEnvVar temp("TEMP", temp_root_.path().native());
        try {
            sync_works_without_upstream_tracking();
        } catch (const FixtureFailure& failure) {
            return std::string(failure.what());
        }
        return std::nullopt;
    }

    void expect_nothing_left() {
        EXPECT_TRUE(fs::is_empty(temp_root_.path())) << "the temporary directory was left behind";
    }

    UniqueTempDir temp_root_{"qel-scenario-tmp-"};
    UniqueTempDir previous_home_{"qel-scenario-home-"};
};

TEST_F(ScenarioTest, PassesAndPutsBackAPreviousQelHome) {
    const NativeString previous = previous_home_.path().native();
    const ScopedEnvVar home("QEL_HOME", previous);

    EXPECT_EQ(run_entry(), std::nullopt);
    EXPECT_EQ(get_env_native("QEL_HOME"), previous);
    // The pull recorded into the scenario's own home, not the previous one.
    EXPECT_TRUE(fs::is_empty(previous_home_.path()));
    expect_nothing_left();
}

TEST_F(ScenarioTest, PassesAndLeavesAnUnsetQelHomeUnset) {
    const ScopedEnvVar home("QEL_HOME", std::nullopt);

    EXPECT_EQ(run_entry(), std::nullopt);
    EXPECT_EQ(get_env_native("QEL_HOME"), std::nullopt);
    expect_nothing_left();
}

TEST_F(ScenarioTest, StopsAtThePullWithTheErrorAndStillCleansUp) {
    const std::optional<fs::path> real_git = find_on_path("git");
    ASSERT_TRUE(real_git.has_value());
    // Every git command goes to the real git except the rebase, the only
    // one with "-X".
    const FakeGitDir git("reject-option -X\nexec-real-git " + path_to_utf8(*real_git) + "\n");
    const NativeString previous = previous_home_.path().native();
    const ScopedEnvVar home("QEL_HOME", previous);

    EXPECT_EQ(run_entry(),
              "pull_branch must succeed without upstream tracking (Pitfall 4): "
              "Nonzero { stderr: \"error: unknown option `X'\\n\" }");
    EXPECT_EQ(get_env_native("QEL_HOME"), previous);
    expect_nothing_left();
}

TEST_F(ScenarioTest, StopsBeforeThePullWhenTheUpstreamStaysSet) {
    const std::optional<fs::path> real_git = find_on_path("git");
    ASSERT_TRUE(real_git.has_value());
    const FakeGitDir git("reject-option --unset-upstream\nexec-real-git " +
                         path_to_utf8(*real_git) + "\n");
    const ScopedEnvVar home("QEL_HOME", std::nullopt);

    EXPECT_EQ(run_entry(),
              "precondition: worktree must have NO upstream tracking after --unset-upstream");
    EXPECT_EQ(get_env_native("QEL_HOME"), std::nullopt);
    expect_nothing_left();
}

}  // namespace
}  // namespace qel::testing
