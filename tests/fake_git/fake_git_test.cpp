// The fake git's guarantees that other tests build on: exact bytes out,
// arguments recorded intact, PATH restored exactly, both pipes filled
// together, and process ids that can be watched.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fake_git/fake_git_fixture.hpp"
#include "sync_fixtures/env_var.hpp"
#include "sync_fixtures/fixture_process.hpp"
#include "sync_fixtures/native_text.hpp"
#include "sync_fixtures/test_lock.hpp"

namespace qel::testing {
namespace {

std::string all_byte_values() {
    std::string bytes;
    for (int value = 0; value < 256; ++value) {
        bytes += static_cast<char>(value);
    }
    return bytes;
}

ChildOutput run_git(const std::vector<std::string>& args) {
    ChildRun run = run_captured("git", args);
    if (!run.output) {
        ADD_FAILURE() << "fake git did not start: " << run.start_error;
        return {};
    }
    return *run.output;
}

TEST(FakeGit, WritesScriptBytesExactly) {
    TestLock lock;
    const std::string bytes = all_byte_values();
    const std::string reversed(bytes.rbegin(), bytes.rend());
    FakeGitDir fake("stdout " + script_text(bytes) + "\nstderr " + script_text(reversed) + "\n");
    const ChildOutput output = run_git({"status"});
    EXPECT_EQ(output.exit_code, 0u);
    EXPECT_EQ(output.out, bytes);
    EXPECT_EQ(output.err, reversed);
}

TEST(FakeGit, RecordsArgumentsIntact) {
    TestLock lock;
    FakeGitDir fake("args-to args.bin\n");
    // Spaces, quotes and backslash runs are what Windows command-line quoting
    // gets wrong; the empty argument and non-ASCII text must survive too.
    const std::vector<std::string> args{
        "-C",      "C:\\some dir\\",       "say \"hi\"",           "", "a\\\\\"b", "tab\there",
        "trail\\", "\xc3\xbc\xe2\x82\xac", "--initial-branch=main"};
    run_git(args);
    EXPECT_EQ(fake.recorded_args("args.bin"), args);
}

// A pull runs its stash and its fetch side by side, and a test then reads
// what both recorded: copies that append at the same time must each leave
// their record, whole.
TEST(FakeGit, CopiesAppendingAtOnceEachLeaveTheirRecord) {
    TestLock lock;
    FakeGitDir fake("args-append-to commands.bin\n");
    constexpr int kThreads = 8;
    constexpr int kRunsEach = 8;
    std::vector<std::vector<std::string>> expected;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kRunsEach; ++i) {
            expected.push_back({"thread " + std::to_string(t), "run " + std::to_string(i)});
        }
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kRunsEach; ++i) {
                run_git({"thread " + std::to_string(t), "run " + std::to_string(i)});
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::vector<std::vector<std::string>> recorded = fake.recorded_commands("commands.bin");
    std::sort(recorded.begin(), recorded.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(recorded, expected);
}

TEST(FakeGit, RejectsOptionLikeOldGit) {
    TestLock lock;
    FakeGitDir fake("reject-option --initial-branch\nexit 3\n");
    const ChildOutput rejected = run_git({"init", "--bare", "--initial-branch=main", "x"});
    EXPECT_EQ(rejected.exit_code, 129u);
    EXPECT_EQ(rejected.err, "error: unknown option `initial-branch=main'\n");
    const ChildOutput accepted = run_git({"init", "--bare", "x"});
    EXPECT_EQ(accepted.exit_code, 3u);
    EXPECT_EQ(accepted.err, "");
}

TEST(FakeGit, UnlessArgEndsTheRunForOtherCommands) {
    TestLock lock;
    FakeGitDir fake("unless-arg fetch\nstderr fetching\nexit 3\n");
    const ChildOutput other = run_git({"-C", "x", "stash"});
    EXPECT_EQ(other.exit_code, 0u);
    EXPECT_EQ(other.err, "");
    // The whole argument must match, not a prefix.
    EXPECT_EQ(run_git({"fetchx"}).exit_code, 0u);
    const ChildOutput fetch = run_git({"-C", "x", "fetch", "origin"});
    EXPECT_EQ(fetch.exit_code, 3u);
    EXPECT_EQ(fetch.err, "fetching");
}

TEST(FakeGit, UnknownCommandRunsNothingAndExits99) {
    TestLock lock;
    FakeGitDir fake("stdout before\nfrobnicate now\n");
    const ChildOutput output = run_git({});
    EXPECT_EQ(output.exit_code, 99u);
    EXPECT_EQ(output.out, "");
    EXPECT_NE(output.err.find("frobnicate"), std::string::npos) << output.err;
}

TEST(FakeGit, NewScriptTakesEffectOnNextRun) {
    TestLock lock;
    FakeGitDir fake("exit 1\n");
    EXPECT_EQ(run_git({"--version"}).exit_code, 1u);
    fake.set_script("stdout git version 9\\n\n");
    EXPECT_EQ(run_git({"--version"}).out, "git version 9\n");
}

TEST(FakeGit, BothFillWritesFullAmountToEachStream) {
    TestLock lock;
    // Far beyond any pipe buffer, so that draining one pipe at a time would
    // hang instead of returning.
    constexpr std::size_t kBytes = 4 << 20;
    FakeGitDir fake("both-fill " + std::to_string(kBytes) + "\n");
    const ChildOutput output = run_git({});
    EXPECT_EQ(output.out.size(), kBytes);
    EXPECT_EQ(output.err, output.out);
}

TEST(FakeGit, RecordedPidIsGoneAfterExit) {
    TestLock lock;
    FakeGitDir fake("pid-to pid.txt\n");
    run_git({});
    const std::optional<std::uint32_t> pid = fake.recorded_pid("pid.txt");
    ASSERT_TRUE(pid.has_value());
    EXPECT_TRUE(process_is_gone(*pid));
}

// Polls `condition` for up to `limit`; for states that another process
// changes at its own pace.
template <class Condition>
bool eventually(Condition condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(FakeGit, GrandchildIsAliveWhileSleepingAndGoneAfterwards) {
    TestLock lock;
    FakeGitDir fake("grandchild 2000\n");
    // The grandchild holds the output pipes, so the run lasts as long as it.
    std::thread runner([] { run_git({}); });
    std::optional<std::uint32_t> pid;
    const bool recorded = eventually([&] { return (pid = fake.grandchild_pid()).has_value(); });
    if (recorded) {
        EXPECT_FALSE(process_is_gone(*pid));
    }
    runner.join();
    ASSERT_TRUE(recorded);
    EXPECT_TRUE(eventually([&] { return process_is_gone(*pid); }));
}

struct PathCase {
    const char* name;
    std::optional<NativeString> value;
};

// Keeps the test names readable; the default printer dumps raw bytes.
void PrintTo(const PathCase& path_case, std::ostream* out) {
    *out << path_case.name;
}

class PathRestore : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathRestore, FakeGitDirRestoresPathExactly) {
    TestLock lock;
    ScopedEnvVar initial("PATH", GetParam().value);
    std::filesystem::path dir;
    {
        FakeGitDir fake("exit 0\n");
        dir = fake.path();
        EXPECT_EQ(get_env_native("PATH"), fake.path().native());
        EXPECT_TRUE(std::filesystem::exists(fake.executable()));
    }
    EXPECT_EQ(get_env_native("PATH"), GetParam().value);
    EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST_P(PathRestore, PathWithoutGitHidesGitAndRestoresPath) {
    TestLock lock;
    ScopedEnvVar initial("PATH", GetParam().value);
    {
        PathWithoutGit no_git;
        EXPECT_EQ(find_on_path("git"), std::nullopt);
        EXPECT_FALSE(run_captured("git", {"--version"}).output.has_value());
    }
    EXPECT_EQ(get_env_native("PATH"), GetParam().value);
}

std::vector<PathCase> path_cases() {
    return {
        {"Unset", std::nullopt},
        {"Plain", utf8_to_native("/opt/qel/bin")},
        {"NotUnicode", not_unicode("/opt/", "/bin")},
    };
}

INSTANTIATE_TEST_SUITE_P(Values, PathRestore, ::testing::ValuesIn(path_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel::testing
