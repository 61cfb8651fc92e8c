// The on-change command: started without a shell, with the pull's facts in
// its environment, within its own time limit, and never left running. The
// stand-in hook (hook_probe) reports what it received.

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_git/fake_git_fixture.hpp"
#include "hooks/hook_runner.hpp"
#include "hooks/on_change.hpp"
#include "sync_fixtures/env_var.hpp"
#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/fixture_process.hpp"
#include "sync_fixtures/fixture_test.hpp"
#include "sync_fixtures/native_text.hpp"
#include "sync_fixtures/temp_dir.hpp"
#include "sync_fixtures/test_lock.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace qel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using cli::HookOutcome;
using cli::HookRun;

constexpr const char* kOld = "1111111111111111111111111111111111111111";
constexpr const char* kNew = "2222222222222222222222222222222222222222";

std::string probe() {
    return QEL_HOOK_PROBE;
}

nlohmann::json read_record(const fs::path& file) {
    return nlohmann::json::parse(read_bytes(file));
}

std::vector<std::uint32_t> read_ids(const fs::path& file) {
    std::istringstream in(read_bytes(file));
    std::vector<std::uint32_t> ids;
    for (std::uint32_t id = 0; in >> id;) {
        ids.push_back(id);
    }
    return ids;
}

// The environment is the process's: no other test may change it meanwhile.
class HookRunner : public ::testing::Test {
  protected:
    TestLock lock_;
    UniqueTempDir dir_{"qel-hook-"};
    fs::path record_ = dir_.path() / "record.json";
};

TEST_F(HookRunner, ArgumentsReachTheHookVerbatimWithNoShellBetween) {
    run_fixture_test([&] {
        const std::vector<std::string> args = {
            "two words",
            "",
            R"(say "hi")",
            "$(touch MARKER)",
            "`touch MARKER`",
            "$HOME ${PATH} %PATH%",
            "a;b|c&d>e<f",
            "*.txt",
            R"(back\slash\)",
            R"(\\"both\\)",
            "'single'",
            "tab\tand\nline",
            "-v",
            "\xc3\xa9t\xc3\xa9",
        };
        HookRun run;
        run.command = {probe(), "record", path_to_utf8(record_)};
        run.command.insert(run.command.end(), args.begin(), args.end());
        run.directory = dir_.path();
        const HookOutcome outcome = cli::run_hook(run);
        EXPECT_TRUE(outcome.succeeded()) << cli::describe_hook_failure(outcome, run.time_limit);
        EXPECT_EQ(read_record(record_)["args"], nlohmann::json(args));
        EXPECT_FALSE(fs::exists(dir_.path() / "MARKER"));
    });
}

TEST_F(HookRunner, TheEnvironmentCarriesThePullAndTheInheritedVariables) {
    run_fixture_test([&] {
        const ScopedEnvVar inherited("QEL_PROBE_INHERITED", utf8_to_native("from the tool"));
        // A stale value from the tool's own environment is replaced.
        const ScopedEnvVar stale("QEL_SYNC_BRANCH", utf8_to_native("stale"));
        const fs::path worktree = dir_.path() / "work tree";
        fs::create_directory(worktree);
        cli::AfterPullOptions options;
        options.on_change = {probe(), "record", path_to_utf8(record_)};
        const cli::PullTarget target{worktree, "work tree", "feature/x"};
        cli::PullOutcome outcome;
        outcome.succeeded = true;
        outcome.old_commit = kOld;
        outcome.new_commit = kNew;

        const std::optional<HookOutcome> ran = cli::run_on_change(options, target, outcome);
        ASSERT_TRUE(ran.has_value());
        EXPECT_TRUE(ran->succeeded()) << cli::describe_hook_failure(*ran, 60s);
        const nlohmann::json record = read_record(record_);
        EXPECT_EQ(record["env"], nlohmann::json({{"QEL_SYNC_WORKTREE", path_to_utf8(worktree)},
                                                 {"QEL_SYNC_BRANCH", "feature/x"},
                                                 {"QEL_SYNC_OLD_COMMIT", kOld},
                                                 {"QEL_SYNC_NEW_COMMIT", kNew},
                                                 {"QEL_PROBE_INHERITED", "from the tool"}}));
        // It runs in the working copy.
        EXPECT_TRUE(
            fs::equivalent(fs::path(utf8_to_native(record["cwd"].get<std::string>())), worktree))
            << record["cwd"];
        EXPECT_EQ(record["args"], nlohmann::json::array());
    });
}

TEST_F(HookRunner, RunsOnlyAfterAPullThatMovedHead) {
    run_fixture_test([&] {
        cli::AfterPullOptions options;
        options.on_change = {probe(), "record", path_to_utf8(record_)};
        const cli::PullTarget target{dir_.path(), "wt", "main"};
        struct Case {
            const char* what;
            bool succeeded;
            std::string old_commit;
            std::string new_commit;
        };
        for (const Case& c : std::vector<Case>{{"unchanged", true, kOld, kOld},
                                               {"failed", false, kOld, kNew},
                                               {"old unknown", true, "", kNew},
                                               {"new unknown", true, kOld, ""}}) {
            cli::PullOutcome outcome;
            outcome.succeeded = c.succeeded;
            outcome.old_commit = c.old_commit;
            outcome.new_commit = c.new_commit;
            EXPECT_FALSE(cli::run_on_change(options, target, outcome).has_value()) << c.what;
        }
        EXPECT_FALSE(fs::exists(record_));
        cli::PullOutcome moved;
        moved.succeeded = true;
        moved.old_commit = kOld;
        moved.new_commit = kNew;
        EXPECT_FALSE(cli::run_on_change({}, target, moved).has_value()) << "no command set";
        EXPECT_TRUE(cli::run_on_change(options, target, moved).has_value());
        EXPECT_TRUE(fs::exists(record_));
    });
}

TEST_F(HookRunner, AFailingHookIsDescribed) {
    run_fixture_test([&] {
        HookRun run;
        run.directory = dir_.path();
        run.command = {probe(), "exit", "3"};
        HookOutcome outcome = cli::run_hook(run);
        EXPECT_EQ(outcome.kind, HookOutcome::Kind::Exited);
        EXPECT_EQ(cli::describe_hook_failure(outcome, run.time_limit), "exited with code 3");

        run.command = {path_to_utf8(dir_.path() / "no-such-hook")};
        outcome = cli::run_hook(run);
        EXPECT_EQ(outcome.kind, HookOutcome::Kind::NotStarted);
        EXPECT_TRUE(cli::describe_hook_failure(outcome, run.time_limit)
                        .starts_with("could not be started: "))
            << cli::describe_hook_failure(outcome, run.time_limit);

        EXPECT_EQ(cli::describe_hook_failure({HookOutcome::Kind::TimedOut, 0, {}}, 90s),
                  "did not finish within 90s and was ended");
        EXPECT_EQ(cli::describe_hook_failure({HookOutcome::Kind::Signalled, 9, {}}, 60s),
                  "was killed by signal 9");
        EXPECT_EQ(cli::describe_hook_failure({HookOutcome::Kind::Exited, 0, {}}, 60s), "");
    });
}

// Wine implements job objects, but what it shows of them is no proof for
// Windows: there the job's kill-on-close and TerminateJobObject end the
// whole tree, including a child started with CREATE_BREAKAWAY_FROM_JOB
// refused; under Wine this test only shows that both processes are gone.
TEST_F(HookRunner, TheTimeLimitEndsTheHookAndWhatItStarted) {
    run_fixture_test([&] {
        const fs::path ids_file = dir_.path() / "tree.ids";
        HookRun run;
        run.directory = dir_.path();
        run.command = {probe(), "tree", path_to_utf8(ids_file)};
        run.time_limit = 2s;
        const auto started = std::chrono::steady_clock::now();
        const HookOutcome outcome = cli::run_hook(run);
        // Far below the probe's 120 s sleep: it was ended, not waited for.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
        EXPECT_EQ(outcome.kind, HookOutcome::Kind::TimedOut);
        const std::vector<std::uint32_t> ids = read_ids(ids_file);
        ASSERT_EQ(ids.size(), 2u) << read_bytes(ids_file);
        EXPECT_TRUE(process_gone_within(ids[0], 5s)) << "the hook";
        EXPECT_TRUE(process_gone_within(ids[1], 5s)) << "the hook's child";
    });
}

TEST_F(HookRunner, WhatTheHookLeavesRunningIsEndedWhenItExits) {
    run_fixture_test([&] {
        const fs::path id_file = dir_.path() / "orphan.id";
        HookRun run;
        run.directory = dir_.path();
        run.command = {probe(), "orphan", path_to_utf8(id_file)};
        const HookOutcome outcome = cli::run_hook(run);
        EXPECT_TRUE(outcome.succeeded()) << cli::describe_hook_failure(outcome, run.time_limit);
        const std::vector<std::uint32_t> ids = read_ids(id_file);
        ASSERT_EQ(ids.size(), 1u);
        EXPECT_TRUE(process_gone_within(ids[0], 5s));
    });
}

// A program named with a relative directory part is taken from the working
// copy (the hook's working directory), not from the tool's; a name without
// an extension means the ".exe" on Windows.
TEST_F(HookRunner, ARelativeProgramIsFoundFromTheWorkingCopy) {
    run_fixture_test([&] {
        const fs::path source(utf8_to_native(probe()));
        const fs::path bin = dir_.path() / "bin";
        fs::create_directory(bin);
        fs::copy_file(source, bin / source.filename());
        HookRun run;
        run.directory = dir_.path();
        run.command = {path_to_utf8(fs::path("bin") / source.stem()), "record",
                       path_to_utf8(record_), "found"};
        const HookOutcome outcome = cli::run_hook(run);
        EXPECT_TRUE(outcome.succeeded()) << cli::describe_hook_failure(outcome, run.time_limit);
        EXPECT_EQ(read_record(record_)["args"], nlohmann::json({"found"}));
    });
}

#ifdef _WIN32
// Only cmd.exe runs a batch file, by quoting rules of its own: it is
// refused, and the line says what to do instead.
TEST_F(HookRunner, ABatchFileIsRefusedWithTheReason) {
    run_fixture_test([&] {
        write_bytes(dir_.path() / "hook.bat", "@echo off\r\nexit /b 0\r\n");
        HookRun run;
        run.directory = dir_.path();
        run.command = {path_to_utf8(dir_.path() / "hook.bat")};
        const HookOutcome outcome = cli::run_hook(run);
        EXPECT_EQ(outcome.kind, HookOutcome::Kind::NotStarted);
        EXPECT_NE(outcome.problem.find("is a batch file"), std::string::npos) << outcome.problem;
    });
}
#endif

#ifndef _WIN32
TEST_F(HookRunner, TheHookInheritsOnlyTheStandardStreams) {
    run_fixture_test([&] {
        // A descriptor opened without close-on-exec, as a careless library
        // might leave one.
        const int leaked = ::open("/dev/null", O_RDONLY);
        ASSERT_GE(leaked, 0);
        HookRun run;
        run.directory = dir_.path();
        run.command = {probe(), "record", path_to_utf8(record_)};
        const HookOutcome outcome = cli::run_hook(run);
        ::close(leaked);
        EXPECT_TRUE(outcome.succeeded());
        EXPECT_EQ(read_record(record_)["fds"], nlohmann::json::array());
    });
}

TEST_F(HookRunner, AHookEndedByASignalIsReportedSo) {
    run_fixture_test([&] {
        HookRun run;
        run.directory = dir_.path();
        run.command = {"sh", "-c", "kill -TERM $$"};
        const HookOutcome outcome = cli::run_hook(run);
        EXPECT_EQ(outcome.kind, HookOutcome::Kind::Signalled);
        EXPECT_EQ(outcome.code, 15);
    });
}
#endif

// Where the output goes, seen from outside: the driver runs the probe the
// tool's way with its own output captured.
TEST(HookRunnerOutput, PassesTheOutputThroughOrAllOfItToStandardErrorForJson) {
    run_fixture_test([] {
        const UniqueTempDir dir("qel-hook-");
        const std::string record = path_to_utf8(dir.path() / "record.json");
        ChildRun plain = run_captured(fs::path(utf8_to_native(QEL_HOOK_DRIVER)),
                                      {"0", probe(), "record", record});
        ASSERT_TRUE(plain.output.has_value()) << plain.start_error;
        EXPECT_EQ(plain.output->out, "line before\nprobe out\n");
        EXPECT_EQ(plain.output->err, "probe err\nafter: ok\n");

        ChildRun json = run_captured(fs::path(utf8_to_native(QEL_HOOK_DRIVER)),
                                     {"1", probe(), "record", record});
        ASSERT_TRUE(json.output.has_value()) << json.start_error;
        EXPECT_EQ(json.output->out, "line before\n");
        EXPECT_EQ(json.output->err, "probe out\nprobe err\nafter: ok\n");
    });
}

#ifndef _WIN32
// More than a pipe holds, from a hook and its children, arrives whole and
// in order, and ahead of the tool's own line after the hook.
TEST(HookRunnerOutput, AFloodArrivesWholeAndInOrder) {
    run_fixture_test([] {
        ChildRun run = run_captured(fs::path(utf8_to_native(QEL_HOOK_DRIVER)),
                                    {"0", "sh", "-c", "seq 1 100000; seq 1 3 >&2"});
        ASSERT_TRUE(run.output.has_value()) << run.start_error;
        std::string expected = "line before\n";
        for (int i = 1; i <= 100000; ++i) {
            expected += std::to_string(i) + '\n';
        }
        EXPECT_TRUE(run.output->out == expected) << run.output->out.size() << " bytes";
        EXPECT_EQ(run.output->err, "1\n2\n3\nafter: ok\n");
    });
}
#endif

}  // namespace
}  // namespace qel::testing
