// `pull --json`, `watch --json` and `--on-change` end to end: the built tool
// on real repositories (or the fake git where real git cannot run), its
// lines read back with a JSON parser.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <qel_sync/tamber/settings_store.hpp>

#include "background_process.hpp"
#include "fake_git/fake_git_fixture.hpp"
#include "sync_fixtures/fixture_test.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "sync_fixtures/native_text.hpp"
#include "tool_test_support.hpp"

namespace qel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

constexpr auto kPatience = 60s;

const std::vector<std::string> kKeys = {"time",    "worktree",   "branch",    "ok",
                                        "old",     "new",        "stashed",   "reason",
                                        "message", "next_retry", "on_change", "steps"};

std::vector<std::string> keys_of(const json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) {
        keys.push_back(key);
    }
    return keys;
}

bool is_time(const json& value) {
    // 2026-12-15T13:40:00Z
    if (!value.is_string()) {
        return false;
    }
    const std::string text = value.get<std::string>();
    return text.size() == 20 && text[4] == '-' && text[10] == 'T' && text[19] == 'Z';
}

std::vector<json> json_lines(const std::string& out) {
    std::vector<json> objects;
    for (const std::string& line : lines_of(out)) {
        objects.push_back(json::parse(line));
    }
    return objects;
}

std::string hook_probe() {
    return QEL_HOOK_PROBE;
}

TEST(ToolJsonFakeGit, AFailedPullIsOneObjectOnStandardOutputAndNothingElse) {
    run_fixture_test([] {
        const TemporaryHome home;
        const UniqueTempDir dir("qel-cli-json-");
        FakeGitDir git("stderr fatal: unable to access 'origin'\\n\nexit 128\n");
        const std::string shown = path_to_utf8(dir.path());
        const ChildOutput run = run_tool({"pull", "-C", shown, "main", "--json"});
        EXPECT_EQ(run.exit_code, 1u);
        EXPECT_EQ(run.err, "");
        const std::vector<json> objects = json_lines(run.out);
        ASSERT_EQ(objects.size(), 1u) << run.out;
        const json& pulled = objects[0];
        EXPECT_EQ(keys_of(pulled), kKeys) << run.out;
        EXPECT_TRUE(is_time(pulled["time"])) << run.out;
        EXPECT_EQ(pulled["worktree"], shown);
        EXPECT_EQ(pulled["branch"], "main");
        EXPECT_EQ(pulled["ok"], false);
        EXPECT_EQ(pulled["stashed"], nullptr);
        EXPECT_EQ(pulled["message"], shown + ": main not pulled: fatal: unable to access 'origin'");
        EXPECT_EQ(pulled["on_change"], nullptr);
    });
}

TEST(ToolJsonFakeGit, AWatchReportsEachFailureWithItsNextTry) {
    run_fixture_test([] {
        const TemporaryHome home;
        const UniqueTempDir dir("qel-cli-json-");
        FakeGitDir git("stderr fatal: unable to access 'origin'\\n\nexit 128\n");
        const fs::path out = dir.path() / "watch.out";
        const fs::path err = dir.path() / "watch.err";
        BackgroundProcess watch(
            tool_program(),
            {"watch", "-C", path_to_utf8(dir.path()), "main", "--every", "1h", "--json"}, out, err);
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (lines_of(read_bytes(out)).empty() && std::chrono::steady_clock::now() < deadline &&
               !watch.wait_for_exit(0ms)) {
            std::this_thread::sleep_for(10ms);
        }
        watch.request_stop();
        ASSERT_TRUE(watch.wait_for_exit(kPatience).has_value());
        EXPECT_EQ(read_bytes(err), "");
        const std::vector<json> objects = json_lines(read_bytes(out));
        ASSERT_EQ(objects.size(), 1u) << read_bytes(out);
        EXPECT_EQ(keys_of(objects[0]), kKeys);
        EXPECT_EQ(objects[0]["ok"], false);
        EXPECT_TRUE(is_time(objects[0]["next_retry"])) << objects[0];
        EXPECT_GT(objects[0]["next_retry"].get<std::string>(),
                  objects[0]["time"].get<std::string>());
    });
}

class ToolJson : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!git_available()) {
            GTEST_SKIP() << "git cannot be run here (not on PATH, or a Windows build under Wine)";
        }
    }
};

TEST_F(ToolJson, ASuccessfulPullIsOneObjectWithTheCommits) {
    run_fixture_test([] {
        const TemporaryHome home;
        const BehindRepos repos;
        const std::string before = git_stdout(repos.worktree(), {"rev-parse", "HEAD"});
        const ChildOutput run = run_tool({"pull", "-C", repos.worktree_arg(), "--json"});
        EXPECT_EQ(run.exit_code, 0u) << run.err;
        EXPECT_EQ(run.err, "");
        const std::vector<json> objects = json_lines(run.out);
        ASSERT_EQ(objects.size(), 1u) << run.out;
        const json& pulled = objects[0];
        EXPECT_EQ(keys_of(pulled), kKeys) << run.out;
        const std::string after = git_stdout(repos.worktree(), {"rev-parse", "HEAD"});
        const std::string hash = git_stdout(repos.worktree(), {"rev-parse", "--short", "HEAD"});
        EXPECT_EQ(pulled["worktree"], repos.worktree_arg());
        EXPECT_EQ(pulled["branch"], repos.branch());
        EXPECT_EQ(pulled["ok"], true);
        const std::string before_short =
            git_stdout(repos.worktree(), {"rev-parse", "--short", before});
        EXPECT_EQ(pulled["message"], repos.worktree_arg() + ": " + repos.branch() +
                                         ": 1 new commit, " + before_short + " \u2192 " + hash);
        EXPECT_EQ(pulled["old"], before) << run.out;
        EXPECT_EQ(pulled["new"], after) << run.out;
        EXPECT_EQ(pulled["stashed"], nullptr);
        EXPECT_EQ(pulled["reason"], nullptr);
        EXPECT_EQ(pulled["next_retry"], nullptr);
        EXPECT_EQ(pulled["on_change"], nullptr);
        // Every step the pull ran, in order, each with its time in whole
        // milliseconds; a branch behind its remote is stashed and rebased.
        std::vector<std::string> steps;
        for (const json& step : pulled["steps"]) {
            EXPECT_TRUE(step["ms"].is_number_unsigned() || step["ms"] == 0) << run.out;
            steps.push_back(step["step"].get<std::string>());
        }
        EXPECT_EQ(steps, (std::vector<std::string>{"checks", "lock", "recovery", "fetch", "stash",
                                                   "rebase", "record"}))
            << run.out;
    });
}

// A watch whose hook fails keeps pulling, and says so in each pull's object.
TEST_F(ToolJson, AFailingHookIsReportedAndTheWatchGoesOn) {
    run_fixture_test([] {
        const TemporaryHome home;
        const BehindRepos repos;
        const fs::path out = repos.root() / "watch.out";
        const fs::path err = repos.root() / "watch.err";
        BackgroundProcess watch(
            tool_program(),
            {"watch", "-C", repos.worktree_arg(), "--every", "1s", "--json", "--on-change",
             hook_probe(), "--on-change-arg", "exit", "--on-change-arg", "3"},
            out, err);
        const auto wait_for = [&](std::size_t count) {
            const auto deadline = std::chrono::steady_clock::now() + kPatience;
            while (lines_of(read_bytes(out)).size() < count &&
                   std::chrono::steady_clock::now() < deadline && !watch.wait_for_exit(0ms)) {
                std::this_thread::sleep_for(10ms);
            }
            return json_lines(read_bytes(out));
        };
        const std::vector<json> first = wait_for(1);
        ASSERT_GE(first.size(), 1u) << read_bytes(err);
        ASSERT_NE(first[0]["old"], nullptr) << read_bytes(out);
        EXPECT_EQ(first[0]["on_change"],
                  json::parse(R"({"ok":false,"error":"exited with code 3"})"));
        // A new commit: the watch pulls it, and runs the hook again.
        commit_file(repos.seeder(), "seed.txt", "seed v3\n", "seed v3");
        git_ok(repos.seeder(), {"push", "origin", repos.branch()});
        const std::string v3 = git_stdout(repos.seeder(), {"rev-parse", "HEAD"});
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        std::vector<json> all = wait_for(2);
        while (all.back()["new"] != v3 && std::chrono::steady_clock::now() < deadline &&
               !watch.wait_for_exit(0ms)) {
            std::this_thread::sleep_for(20ms);
            all = json_lines(read_bytes(out));
        }
        watch.request_stop();
        ASSERT_TRUE(watch.wait_for_exit(kPatience).has_value());
        ASSERT_EQ(all.back()["new"], v3) << read_bytes(out);
        EXPECT_EQ(all.back()["on_change"],
                  json::parse(R"({"ok":false,"error":"exited with code 3"})"));
        EXPECT_EQ(read_bytes(err), "");
    });
}

// A stop request ends a running hook (and what it started) within a second
// or two, rather than at its time limit: here the hook would sleep 120 s and
// its limit is 5 minutes.
TEST_F(ToolJson, AStopRequestEndsTheRunningHookAndItsChildren) {
    run_fixture_test([] {
        const TemporaryHome home;
        const BehindRepos repos;
        const fs::path out = repos.root() / "pull.out";
        const fs::path err = repos.root() / "pull.err";
        const fs::path ids = repos.root() / "hook.ids";
        BackgroundProcess pull(tool_program(),
                               {"pull", "-C", repos.worktree_arg(), "--json", "--on-change",
                                hook_probe(), "--on-change-arg", "tree", "--on-change-arg",
                                native_to_utf8_lossy(ids.native()), "--on-change-timeout", "5m"},
                               out, err);
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!fs::exists(ids) && std::chrono::steady_clock::now() < deadline &&
               !pull.wait_for_exit(0ms)) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(fs::exists(ids)) << read_bytes(err);
        const auto asked = std::chrono::steady_clock::now();
        pull.request_stop();
        const std::optional<std::uint32_t> code = pull.wait_for_exit(kPatience);
        const auto took = std::chrono::steady_clock::now() - asked;
        ASSERT_TRUE(code.has_value());
        // The hook's runner looks every 0.1 s and allows 1 s after asking;
        // the rest is slack for a busy machine, far below the hook's 120 s.
        EXPECT_LT(took, 15s);
        EXPECT_EQ(*code, 0u) << "the exit code stays the pull's";
        EXPECT_TRUE(pull.live_descendants().empty());
        const std::vector<json> objects = json_lines(read_bytes(out));
        ASSERT_EQ(objects.size(), 1u) << read_bytes(out);
        EXPECT_EQ(
            objects[0]["on_change"],
            json::parse(R"({"ok":false,"error":"was ended because qel-sync was asked to stop"})"));
    });
}

TEST_F(ToolJson, TheHookGetsThePullsCommitsAndItsOutputIsPassedThrough) {
    run_fixture_test([] {
        const TemporaryHome home;
        const BehindRepos repos;
        const std::string before = git_stdout(repos.worktree(), {"rev-parse", "HEAD"});
        const fs::path record = repos.root() / "record.json";
        const ChildOutput run =
            run_tool({"pull", "-C", repos.worktree_arg(), "--on-change", hook_probe(),
                      "--on-change-arg", "record", "--on-change-arg", path_to_utf8(record)});
        EXPECT_EQ(run.exit_code, 0u) << run.err;
        const std::string after = git_stdout(repos.worktree(), {"rev-parse", "HEAD"});
        const std::string hash = git_stdout(repos.worktree(), {"rev-parse", "--short", "HEAD"});
        EXPECT_EQ(lines_of(run.out),
                  (std::vector<std::string>{
                      repos.worktree_arg() + ": " + repos.branch() + ": 1 new commit, " +
                          git_stdout(repos.worktree(), {"rev-parse", "--short", before}) +
                          " \u2192 " + hash,
                      "probe out"}));
        EXPECT_EQ(run.err, "probe err\n");
        const json env = json::parse(read_bytes(record))["env"];
        EXPECT_EQ(env["QEL_SYNC_OLD_COMMIT"], before);
        EXPECT_EQ(env["QEL_SYNC_NEW_COMMIT"], after);
        EXPECT_EQ(env["QEL_SYNC_BRANCH"], repos.branch());
        EXPECT_EQ(env["QEL_SYNC_WORKTREE"], repos.worktree_arg());
    });
}

// Standard output holds nothing but JSON objects, whatever --json command
// runs and however it ends: a success, a refusal, a failure, a record that
// could not be written, a hook that writes on standard output; the words go
// to standard error. (status prints one object over several lines, the
// others one object a line.)
TEST_F(ToolJson, EveryCommandsJsonIsNothingButJsonObjectsOnStandardOutput) {
    struct Case {
        const char* name;
        std::vector<std::string> args;  // after the command's own, before -C
        std::function<void(const BehindRepos&, const TemporaryHome&)> prepare;
    };
    const auto detach = [](const BehindRepos& repos, const TemporaryHome&) {
        git_ok(repos.worktree(), {"checkout", "-q", "--detach"});
    };
    const auto origin_gone = [](const BehindRepos& repos, const TemporaryHome&) {
        git_ok(repos.worktree(),
               {"remote", "set-url", "origin", path_to_utf8(repos.root() / "gone")});
    };
    const auto unwritable_record = [&](const BehindRepos& repos, const TemporaryHome& home) {
        origin_gone(repos, home);
        fs::create_directories(home.settings_file());  // a directory: no record can be read
    };
    const auto local_change = [](const BehindRepos& repos, const TemporaryHome&) {
        write_bytes(repos.worktree() / "seed.txt", "mine\n");
    };
    const std::string probe_file = "probe.json";
    const std::vector<Case> cases = {
        {"pull, behind", {"pull", "--json"}, {}},
        {"pull, a hook that writes on standard output",
         {"pull", "--json", "--on-change", hook_probe(), "--on-change-arg", "record",
          "--on-change-arg", probe_file},
         {}},
        {"pull, local changes put back",
         {"pull", "--json", "--restore-local-changes"},
         local_change},
        {"pull, refused", {"pull", "--json"}, detach},
        {"pull, origin gone", {"pull", "--json"}, origin_gone},
        {"pull, the failure not recorded", {"pull", "--json"}, unwritable_record},
        {"watch, stopping after a failure",
         {"watch", "--json", "--max-failures", "1"},
         origin_gone},
        {"watch, refused", {"watch", "--json", "--max-failures", "1"}, detach},
        {"watch, a failure that needs a person told to an event hook that writes",
         {"watch", "--json", "--max-failures", "1", "--on-event", hook_probe(), "--on-event-arg",
          "record", "--on-event-arg", probe_file},
         [](const BehindRepos& repos, const TemporaryHome&) {
             fs::create_directories(repos.root() / "no-repository");
             git_ok(repos.worktree(),
                    {"remote", "set-url", "origin", path_to_utf8(repos.root() / "no-repository")});
         }},
        {"status --json, no record", {"status", "--json"}, {}},
        {"status --json, the record after a failure",
         {"status", "--json"},
         [&](const BehindRepos& repos, const TemporaryHome& home) {
             origin_gone(repos, home);
             EXPECT_EQ(run_tool({"pull", "-C", repos.worktree_arg()}).exit_code, 1u);
         }},
        {"status --json, no record can be read", {"status", "--json"}, unwritable_record},
        {"status --state-json", {"status", "--state-json"}, {}},
        {"conflicts --json", {"conflicts", "--json"}, {}},
        {"history --json", {"history", "--json", "seed.txt"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run_fixture_test([&] {
            const TemporaryHome home;
            const BehindRepos repos;
            if (c.prepare) {
                c.prepare(repos, home);
            }
            std::vector<std::string> args = c.args;
            for (std::string& arg : args) {
                if (arg == probe_file) {
                    arg = path_to_utf8(repos.root() / probe_file);
                }
            }
            args.insert(args.end(), {"-C", repos.worktree_arg()});
            const ChildOutput run = run_tool(args);
            EXPECT_LE(run.exit_code, 1u) << run.err;
            const json whole = json::parse(run.out, nullptr, false);
            if (!whole.is_discarded() && !run.out.empty()) {
                EXPECT_TRUE(whole.is_object()) << run.out;
                return;
            }
            for (const std::string& line : lines_of(run.out)) {
                const json object = json::parse(line, nullptr, false);
                EXPECT_TRUE(!object.is_discarded() && object.is_object())
                    << "not a JSON object: " << line << "\nstandard error: " << run.err;
            }
        });
    }
}

}  // namespace
}  // namespace qel::testing
