// `qel-sync doctor` on Windows: the task of a watch starts at logon with the
// user's own environment, so git is checked once and a note says why; the
// checks of the tree and the home are the same as elsewhere. Under Wine git
// is the Linux one behind the relay stand-in: what Wine cannot show is a
// Windows git's own spelling of paths (its answers here are Linux paths that
// Wine maps through drive Z:).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/fixture_test.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "sync_fixtures/native_text.hpp"
#include "sync_fixtures/temporary_home.hpp"
#include "tool_test_support.hpp"

namespace qel::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kSharedEnvironment =
    "a task started at logon gets your own environment: git was checked in it";

class DoctorWindows : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!git_available()) {
            fail_test("git cannot be run: the Windows lane runs git through its stand-in");
        }
    }
};

TEST_F(DoctorWindows, ACleanWorkingCopyHasNothingToFixAndSaysTheTaskSharesTheEnvironment) {
    run_fixture_test([] {
        const TemporaryHome home;
        const BehindRepos repos;
        const ChildOutput run = run_tool({"doctor", "-C", repos.worktree_arg()});
        EXPECT_EQ(run.out, "qel-sync doctor: " + repos.worktree_arg() +
                               "\nnote: " + kSharedEnvironment + "\nnothing to fix\n")
            << run.err;
        EXPECT_EQ(run.exit_code, 0u);
    });
}

TEST_F(DoctorWindows, ANestedRepositoryAStaleLockAndAHomeThatIsAFileAreEachFound) {
    run_fixture_test([] {
        TemporaryHome home;
        const BehindRepos repos;
        git_ok(repos.worktree(), {"init", "-q", "inner"});
        const fs::path lock = repos.worktree() / ".git" / "index.lock";
        write_bytes(lock, "");
        fs::last_write_time(lock, fs::file_time_type::clock::now() - std::chrono::minutes(5));
        const fs::path file = repos.root() / "home-file";
        write_bytes(file, "not a directory\n");
        home.point_at(file);

        const ChildOutput run = run_tool({"doctor", "-C", repos.worktree_arg(), "--json"});
        EXPECT_EQ(run.exit_code, 1u) << run.err;
        const json report = json::parse(run.out);
        std::vector<std::string> checks;
        for (const json& finding : report.at("findings")) {
            checks.push_back(finding.at("check"));
            EXPECT_EQ(finding.at("scope"), "everywhere");
        }
        EXPECT_EQ(checks, (std::vector<std::string>{"index-lock", "nested-repository", "home"}))
            << report.dump(2);
        EXPECT_EQ(report.at("notes"), json(std::vector<std::string>{kSharedEnvironment}));
        EXPECT_EQ(report.at("ok"), false);
    });
}

}  // namespace
}  // namespace qel::testing
