// `status` about one working copy: its watch, its last successful sync, its
// open conflicts, found through the per-user list of watched working copies
// when no home is named; and one watch per working copy.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "background_process.hpp"
#include "fake_git/fake_git_fixture.hpp"
#include "state_home.hpp"
#include "sync_fixtures/env_var.hpp"
#include "sync_fixtures/fixture_test.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "tool_test_support.hpp"

namespace qel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kPatience = 60s;

bool wait_for_a_line(const fs::path& file, BackgroundProcess& process) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!lines_of(read_bytes(file)).empty()) {
            return true;
        }
        if (process.wait_for_exit(0ms)) {
            return !lines_of(read_bytes(file)).empty();
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// The line of `out` that starts with `label`, or "" when there is none.
std::string line_of(const std::string& out, const std::string& label) {
    for (const std::string& line : lines_of(out)) {
        if (line.rfind(label, 0) == 0) {
            return line;
        }
    }
    return "";
}

std::string head_of(const fs::path& dir) {
    return git_stdout(dir, {"rev-parse", "HEAD"});
}

// The process's current directory for the life of the object; children
// start there.
class CurrentDirectory {
  public:
    explicit CurrentDirectory(const fs::path& dir) : before_(fs::current_path()) {
        fs::current_path(dir);
    }
    ~CurrentDirectory() {
        std::error_code ignored;
        fs::current_path(before_, ignored);
    }
    CurrentDirectory(const CurrentDirectory&) = delete;
    CurrentDirectory& operator=(const CurrentDirectory&) = delete;

  private:
    fs::path before_;
};

class ToolWorkingCopyStatus : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!git_available()) {
            GTEST_SKIP() << "git cannot be run here (not on PATH, or a Windows build under Wine)";
        }
    }
};

TEST_F(ToolWorkingCopyStatus, ShowsTheRunningWatchsPidTheLastSuccessfulSyncAndTheNextCheck) {
    run_fixture_test([] {
        const StateHome env;
        const BehindRepos repos;
        const fs::path out = repos.root() / "watch.out";
        const fs::path err = repos.root() / "watch.err";
        BackgroundProcess watch(tool_program(),
                                {"watch", "-C", repos.worktree_arg(), "--every", "10m"}, out, err);
        ASSERT_TRUE(wait_for_a_line(out, watch)) << read_bytes(err);

        const ChildOutput running = run_tool({"status", "-C", repos.worktree_arg()});
        EXPECT_EQ(running.exit_code, 0u) << running.err;
        EXPECT_EQ(line_of(running.out, "watch process:"),
                  "watch process:        running (pid " + std::to_string(watch.pid()) + ")")
            << running.out;
        const std::string success = line_of(running.out, "last successful sync:");
        EXPECT_EQ(success.rfind("last successful sync: 20", 0), 0u) << running.out;
        EXPECT_TRUE(success.ends_with("), pull at " + head_of(repos.worktree()).substr(0, 12)))
            << running.out;
        EXPECT_EQ(line_of(running.out, "last attempt:").find("pull ok"),
                  line_of(running.out, "last attempt:").size() - 7)
            << running.out;
        // --every 10m: the next check is 9 or 10 minutes ahead.
        const std::string next = line_of(running.out, "next check:");
        EXPECT_TRUE(next.ends_with("(in 10 min)") || next.ends_with("(in 9 min)")) << running.out;

        watch.request_stop();
        ASSERT_TRUE(watch.wait_for_exit(kPatience).has_value());
        const ChildOutput stopped = run_tool({"status", "-C", repos.worktree_arg()});
        EXPECT_EQ(line_of(stopped.out, "watch process:"), "watch process:        not running")
            << stopped.out;
        EXPECT_EQ(line_of(stopped.out, "next check:"), "next check:           none") << stopped.out;
    });
}

// A service keeps its record in ~/.local/state/qel-sync/<escaped path>;
// status finds it from the working copy alone.
TEST_F(ToolWorkingCopyStatus, FindsAServicesHomeFromTheWorkingCopyWithoutHome) {
    run_fixture_test([] {
        StateHome env;
        const BehindRepos repos;
        const fs::path service_home = env.state / "qel-sync" / "tmp-qel\\x2dcli-worktree";
        const fs::path out = repos.root() / "watch.out";
        const fs::path err = repos.root() / "watch.err";
        BackgroundProcess watch(tool_program(),
                                {"watch", "-C", repos.worktree_arg(), "--every", "10m", "--home",
                                 native_to_utf8_lossy(service_home.native())},
                                out, err);
        ASSERT_TRUE(wait_for_a_line(out, watch)) << read_bytes(err);

        const ScopedEnvVar no_home{"QEL_HOME", std::nullopt};
        // From a folder inside it, too.
        fs::create_directories(repos.worktree() / "notes");
        for (const fs::path& dir : {repos.worktree(), repos.worktree() / "notes"}) {
            const ChildOutput status =
                run_tool({"status", "-C", native_to_utf8_lossy(dir.native())});
            EXPECT_EQ(status.exit_code, 0u) << status.err;
            EXPECT_EQ(line_of(status.out, "record:"),
                      "record:               " +
                          native_to_utf8_lossy((service_home / "settings.json").native()))
                << status.out;
            EXPECT_EQ(line_of(status.out, "watch process:"),
                      "watch process:        running (pid " + std::to_string(watch.pid()) + ")")
                << status.out;
        }
        {
            // Plain `status` inside the working copy (the test lock keeps
            // other tests from seeing the changed directory).
            const CurrentDirectory inside(repos.worktree() / "notes");
            const ChildOutput status = run_tool({"status"});
            EXPECT_EQ(line_of(status.out, "record:"),
                      "record:               " +
                          native_to_utf8_lossy((service_home / "settings.json").native()))
                << status.out;
        }
        watch.request_stop();
        EXPECT_TRUE(watch.wait_for_exit(kPatience).has_value());
    });
}

TEST_F(ToolWorkingCopyStatus, ASecondWatchOnTheSameWorkingCopyIsRefusedNamingTheFirst) {
    run_fixture_test([] {
        const StateHome env;
        const BehindRepos repos;
        const fs::path out = repos.root() / "watch.out";
        const fs::path err = repos.root() / "watch.err";
        BackgroundProcess first(tool_program(),
                                {"watch", "-C", repos.worktree_arg(), "--every", "10m"}, out, err);
        ASSERT_TRUE(wait_for_a_line(out, first)) << read_bytes(err);

        // Another home does not make it another working copy's watch.
        const fs::path second_err = repos.root() / "second.err";
        BackgroundProcess second(tool_program(),
                                 {"watch", "-C", repos.worktree_arg(), "--every", "10m", "--home",
                                  native_to_utf8_lossy((env.home.dir() / "other").native())},
                                 repos.root() / "second.out", second_err);
        const std::optional<std::uint32_t> code = second.wait_for_exit(kPatience);
        ASSERT_TRUE(code.has_value()) << "the second watch runs";
        EXPECT_EQ(*code, 1u);
        EXPECT_NE(
            read_bytes(second_err).find("another watch (pid " + std::to_string(first.pid()) + ","),
            std::string::npos)
            << read_bytes(second_err);
        EXPECT_FALSE(first.wait_for_exit(0ms).has_value());

        first.request_stop();
        ASSERT_TRUE(first.wait_for_exit(kPatience).has_value());
        // Once the first has ended, a watch may start again.
        BackgroundProcess third(tool_program(),
                                {"watch", "-C", repos.worktree_arg(), "--every", "10m"},
                                repos.root() / "third.out", repos.root() / "third.err");
        EXPECT_TRUE(wait_for_a_line(repos.root() / "third.out", third))
            << read_bytes(repos.root() / "third.err");
        third.request_stop();
        EXPECT_TRUE(third.wait_for_exit(kPatience).has_value());
    });
}

// Whatever the state file holds, status shows the working copy and the
// next sync writes a whole file again.
TEST_F(ToolWorkingCopyStatus, AStateFileOfGarbageReadsAsEmptyAndTheNextSyncRewritesIt) {
    const std::vector<std::string> garbage = {
        "",
        "not json at all",
        "[1, 2, 3]",
        "{\"last_success\": 5, \"last_attempt\": {\"time\": 1}, \"conflicts\": \"x\", "
        "\"left_out\": [7, {\"path\": 1}], \"watch\": {\"pid\": -1}}",
        "\xff\xfe{\"last_success\": {\"time\": \"2020-01-01T00:00:00Z\"}}",
        "{\"last_success\": {\"time\": \"2020-01-01T00:00:00Z\", \"commit\": ",
    };
    for (const std::string& bytes : garbage) {
        SCOPED_TRACE(bytes);
        run_fixture_test([&] {
            const StateHome env;
            const BehindRepos repos;
            const fs::path state_file = repos.worktree() / ".git" / "qel-sync-state.json";
            write_bytes(state_file, bytes);

            const ChildOutput before = run_tool({"status", "-C", repos.worktree_arg()});
            EXPECT_EQ(before.exit_code, 0u) << before.err;
            EXPECT_EQ(line_of(before.out, "last successful sync:"), "last successful sync: none")
                << before.out;
            EXPECT_EQ(line_of(before.out, "last attempt:"), "last attempt:         none")
                << before.out;

            const ChildOutput sync = run_tool({"sync", "-C", repos.worktree_arg()});
            ASSERT_EQ(sync.exit_code, 0u) << sync.err;
            const nlohmann::json state =
                nlohmann::json::parse(read_bytes(state_file), nullptr, false);
            ASSERT_TRUE(state.is_object()) << read_bytes(state_file);
            EXPECT_EQ(state["last_success"]["commit"], head_of(repos.worktree()));
            EXPECT_EQ(state["last_attempt"]["outcome"], "ok");
            const ChildOutput after = run_tool({"status", "-C", repos.worktree_arg()});
            EXPECT_NE(line_of(after.out, "last successful sync:").find(", sync at "),
                      std::string::npos)
                << after.out;
        });
    }
}

// A conflict settled on one machine arrives on the other as a tracked copy:
// open there while the copy is there.
TEST_F(ToolWorkingCopyStatus, ACopyThatArrivedFromAnotherMachineIsAnOpenConflict) {
    run_fixture_test([] {
        const StateHome env;
        const BehindRepos repos;
        write_bytes(repos.worktree() / "seed.txt", "seed, edited here\n");
        ASSERT_EQ(run_tool({"sync", "-C", repos.worktree_arg()}).exit_code, 0u);
        git_ok(repos.seeder(), {"pull", "--quiet", "--ff-only"});
        std::string copy;
        for (const auto& entry : fs::directory_iterator(repos.seeder())) {
            const std::string name = native_to_utf8_lossy(entry.path().filename().native());
            if (name.rfind("seed.conflict-", 0) == 0) {
                copy = name;
            }
        }
        ASSERT_FALSE(copy.empty());

        const std::string seeder = native_to_utf8_lossy(repos.seeder().native());
        const std::string line =
            "conflict:             'seed.txt' (a conflict copy from "
            "another sync in '" +
            copy + "')";
        EXPECT_EQ(line_of(run_tool({"status", "-C", seeder}).out, "conflict:"), line);
        fs::remove(repos.seeder() / copy);
        EXPECT_EQ(line_of(run_tool({"status", "-C", seeder}).out, "conflict:"), "");
    });
}

// A remote that said the repository does not exist sets no retry time in
// the record (the count and the retry time stay as they were); the watch
// waits 24 h all the same, and status says when it tries again instead of
// "next retry: none". The fake git stands in for every git (so this runs
// under Wine too); a git directory on disk holds the working copy's state.
TEST(ToolWorkingCopyStatusFakeGit, AGoneRemotesDayIsTheNextRetryWhileTheWatchWaits) {
    run_fixture_test([] {
        const StateHome env;
        const UniqueTempDir dir("qel-cli-status-");
        fs::create_directories(dir.path() / ".git" / "objects");
        fs::create_directories(dir.path() / ".git" / "refs" / "heads");
        write_bytes(dir.path() / ".git" / "HEAD", "ref: refs/heads/main\n");
        const FakeGitDir git(
            "stderr remote: Repository not found.\\nfatal: repository "
            "'https://example.org/gone.git/' not found\\n\nexit 128\n");
        const std::string shown = path_to_utf8(dir.path());
        const fs::path out = dir.path() / "watch.out";
        const fs::path err = dir.path() / "watch.err";
        BackgroundProcess watch(tool_program(), {"watch", "-C", shown, "main", "--every", "1m"},
                                out, err);
        ASSERT_TRUE(wait_for_a_line(err, watch)) << read_bytes(out);
        const std::string line = lines_of(read_bytes(err)).front();
        ASSERT_NE(line.find("the watch waits 24 h between tries; next try at "), std::string::npos)
            << line;
        const std::string next_try = line.substr(line.size() - 20);

        const ChildOutput status = run_tool({"status", "-C", shown});
        EXPECT_EQ(status.exit_code, 0u) << status.err;
        EXPECT_EQ(line_of(status.out, "last failure reason:"), "last failure reason:  remote-404")
            << status.out;
        // "in 1 d" when status runs within the watch's second, "in 23 h 59
        // min" a second or more later (a loaded machine, the sanitizers).
        const std::string retry = line_of(status.out, "next retry:");
        const std::string why = ", the watch's next try (the record holds no retry time)";
        EXPECT_TRUE(retry == "next retry:           " + next_try + " (in 1 d)" + why ||
                    retry == "next retry:           " + next_try + " (in 23 h)" + why ||
                    retry == "next retry:           " + next_try + " (in 23 h 59 min)" + why)
            << status.out;
        EXPECT_EQ(line_of(status.out, "next check:").rfind("next check:           " + next_try, 0),
                  0u)
            << status.out;

        watch.request_stop();
        ASSERT_TRUE(watch.wait_for_exit(kPatience).has_value());
        EXPECT_EQ(line_of(run_tool({"status", "-C", shown}).out, "next retry:"),
                  "next retry:           none");
    });
}

}  // namespace
}  // namespace qel::testing
