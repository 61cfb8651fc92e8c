#include <qel_sync/git/run_git.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fake_git/fake_git_fixture.hpp"

namespace qel {
namespace {

using qel::testing::FakeGitDir;
using qel::testing::PathWithoutGit;
using qel::testing::process_gone_within;
using qel::testing::process_is_gone;
using std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr Duration kPlenty = Duration::from_secs(60);
// A bound that only a runner which waits for something it should not (a
// survivor's pipes, the end of a long sleep) can exceed: these are checks
// that the call returns, not measurements of how fast.
constexpr auto kNoHangBound = 10s;
// For tests that look at what git did before the limit (a pid file, a
// grandchild): starting a process can take well over a second under Wine on
// a busy machine, and a git terminated before its first line proves nothing.
constexpr Duration kLimitAfterStartup = Duration::from_secs(4);
// A grandchild in a session of its own is out of reach of the termination of
// git's process group on POSIX, and outlives git. On Windows git runs in a
// job that allows no breakaway, so the fake git's attempt to leave it is
// refused, the grandchild stays in the job and ends with git.
#ifdef _WIN32
constexpr bool kGrandchildOutlivesTermination = false;
#else
constexpr bool kGrandchildOutlivesTermination = true;
#endif

Duration millis(std::uint64_t ms) {
    return Duration{ms / 1000, static_cast<std::uint32_t>(ms % 1000) * 1'000'000};
}

// What the fake git's fill commands write.
std::string fill_pattern(std::size_t size) {
    std::string bytes(size, ' ');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>('a' + i % 26);
    }
    return bytes;
}

TEST(RunGit, GitMissingIsSpawnFailed) {
    PathWithoutGit no_git;
    const GitResult result = run_git({"--version"}, std::nullopt, kPlenty);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), GitError{SpawnFailed{}});
}

struct OutputCase {
    const char* name;
    const char* script;
    std::string expected;
};

void PrintTo(const OutputCase& c, std::ostream* out) {
    *out << c.name;
}

class RunGitSuccess : public ::testing::TestWithParam<OutputCase> {};

TEST_P(RunGitSuccess, ReturnsDecodedTrimmedStandardOutput) {
    FakeGitDir git(GetParam().script);
    const GitResult result = run_git({"rev-parse", "--abbrev-ref", "HEAD"}, std::nullopt, kPlenty);
    ASSERT_TRUE(result.has_value()) << to_string(result.error());
    EXPECT_EQ(result.value(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, RunGitSuccess,
    ::testing::Values(OutputCase{"FinalLineFeedTrimmed", "stdout main\\n\n", "main"},
                      OutputCase{"OnlyWhiteSpace", "stdout  \\t\\r\\n \\n\n", ""},
                      OutputCase{"Nothing", "", ""},
                      OutputCase{"UnicodeWhiteSpaceAtEndsInnerKept",
                                 "stdout \\xC2\\xA0 a \\n b\\xE3\\x80\\x80\\n\n", "a \n b"},
                      OutputCase{"InvalidUtf8Replaced", "stdout ok\\xFF\\xC0\\x80 \\xE2\\x82\\n\n",
                                 "ok\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD"},
                      OutputCase{"StandardErrorIgnoredOnSuccess",
                                 "stderr warning: detached HEAD\\n\nstdout main\\n\nexit 0\n",
                                 "main"}),
    [](const ::testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.name); });

class RunGitNonzero : public ::testing::TestWithParam<OutputCase> {};

TEST_P(RunGitNonzero, KeepsStandardErrorUntrimmed) {
    FakeGitDir git(GetParam().script);
    const GitResult result = run_git({"fetch", "origin"}, std::nullopt, kPlenty);
    ASSERT_FALSE(result.has_value()) << result.value();
    EXPECT_EQ(result.error(), GitError{Nonzero{GetParam().expected}});
    // The exit code the script ends with: the digits after its last "exit ".
    const std::string script = GetParam().script;
    const std::int64_t code = std::stoll(script.substr(script.rfind("exit ") + 5));
    const auto* nonzero = std::get_if<Nonzero>(&result.error());
    ASSERT_NE(nonzero, nullptr);
    EXPECT_EQ(nonzero->exit_code, code);
}

// The exit code is a detail beside git's words: it takes no part in
// comparison or in the diagnostic form.
TEST(RunGit, TheExitCodeOfANonzeroIsNeitherComparedNorShown) {
    const Nonzero from_git{"fatal: no\n", 128};
    EXPECT_EQ(from_git, (Nonzero{"fatal: no\n"}));
    EXPECT_EQ(Nonzero{"x"}.exit_code, kNoExitCode);
    EXPECT_EQ(to_string(GitError{from_git}), "Nonzero { stderr: \"fatal: no\\n\" }");
}

INSTANTIATE_TEST_SUITE_P(
    Failures, RunGitNonzero,
    ::testing::Values(OutputCase{"Exit128FinalLineFeedKept",
                                 "stderr fatal: not a git repository\\n\nexit 128\n",
                                 "fatal: not a git repository\n"},
                      OutputCase{"EmptyStandardError", "stdout some output\\n\nexit 1\n", ""},
                      OutputCase{"WhiteSpaceKeptAndOutputDropped",
                                 "stdout main\\n\nstderr  spaced \\r\\n\nexit 2\n", " spaced \r\n"},
                      OutputCase{"InvalidUtf8Replaced", "stderr bad \\xED\\xA0\\x80\\n\nexit 3\n",
                                 "bad \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\n"},
                      OutputCase{"HighExitCode", "exit 255\n", ""}),
    [](const ::testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.name); });

TEST(RunGit, ArgumentsArriveVerbatimAndInOrder) {
    FakeGitDir git("args-to args.bin\n");
    const std::filesystem::path repo = "repo dir";
    const GitResult result = run_git({"-C", repo, "log", "--format=%H \"%s\"", "", "tail\\",
                                      "\xC3\xBCnic\xC3\xB8"
                                      "de"},
                                     std::nullopt, kPlenty);
    ASSERT_TRUE(result.has_value()) << to_string(result.error());
    EXPECT_EQ(git.recorded_args("args.bin"),
              (std::vector<std::string>{"-C", "repo dir", "log", "--format=%H \"%s\"", "", "tail\\",
                                        "\xC3\xBCnic\xC3\xB8"
                                        "de"}));
}

TEST(RunGit, HangingGitTimesOutReturnsNothingAndIsGone) {
    FakeGitDir git("pid-to git.pid\nstdout partial output\\n\nsleep 60000\n");
    const auto started = steady_clock::now();
    const GitResult result = run_git({"fetch"}, std::nullopt, kLimitAfterStartup);
    EXPECT_LT(steady_clock::now() - started, kNoHangBound);
    ASSERT_FALSE(result.has_value()) << result.value();
    EXPECT_EQ(result.error(), GitError{Timeout{}});
    // run_git waits for git's end before returning.
    const std::optional<std::uint32_t> pid = git.recorded_pid("git.pid");
    ASSERT_TRUE(pid.has_value());
    EXPECT_TRUE(process_is_gone(*pid));
}

TEST(RunGit, FailingGitAtTheLimitIsStillTimeout) {
    FakeGitDir git("stderr fatal: slow\\n\nsleep 60000\nexit 128\n");
    const GitResult result = run_git({"fetch"}, std::nullopt, millis(300));
    ASSERT_FALSE(result.has_value()) << result.value();
    EXPECT_EQ(result.error(), GitError{Timeout{}});
}

// The limit runs from git's start, not from when the watchdog begins to
// wait (the runner lets a short while pass before it starts one): a git that
// ends 5 ms after a 50 ms limit ran past it. It sleeps after its own start,
// so it ends at least 55 ms after the runner started it, on any machine.
TEST(RunGit, GitEndingJustAfterTheLimitIsTimeout) {
    FakeGitDir git("sleep 55\nstdout main\\n\n");
    const GitResult result = run_git({"status"}, std::nullopt, millis(50));
    ASSERT_FALSE(result.has_value()) << result.value();
    EXPECT_EQ(result.error(), GitError{Timeout{}});
}

TEST(RunGit, ZeroLimitTerminatesAtOnce) {
    FakeGitDir git("sleep 8000\nstdout too late\n");
    const auto started = steady_clock::now();
    const GitResult result = run_git({"status"}, std::nullopt, Duration{0, 0});
    EXPECT_LT(steady_clock::now() - started, 6s);
    ASSERT_FALSE(result.has_value()) << result.value();
    EXPECT_EQ(result.error(), GitError{Timeout{}});
}

TEST(RunGit, LargestLimitDoesNotExpire) {
    FakeGitDir git("stdout main\\n\n");
    const Duration largest{std::numeric_limits<std::uint64_t>::max(), 999'999'999};
    const GitResult result = run_git({"status"}, std::nullopt, largest);
    ASSERT_TRUE(result.has_value()) << to_string(result.error());
    EXPECT_EQ(result.value(), "main");
}

// Depends on three process starts in a row (git, its grandchild, and the
// grandchild's pid file written before the limit), which makes it the test
// most exposed to a Wine fault: under load Wine now and then fails to start
// a process at all (error 1359, ERROR_INTERNAL_ERROR, about once in 4,000
// starts; a plain C program with no code of this project fails the same
// way). The windows lane re-runs a failed test once, alone, and names it in
// its summary; a failure that repeats there is this test's own.
TEST(RunGit, GrandchildHoldingThePipesIsTerminatedWithGit) {
    FakeGitDir git("grandchild 60000\nsleep 60000\n");
    const auto started = steady_clock::now();
    const GitResult result = run_git({"fetch"}, std::nullopt, kLimitAfterStartup);
    EXPECT_LT(steady_clock::now() - started, kNoHangBound);
    ASSERT_FALSE(result.has_value()) << result.value();
    EXPECT_EQ(result.error(), GitError{Timeout{}});
    const std::optional<std::uint32_t> grandchild = git.grandchild_pid();
    ASSERT_TRUE(grandchild.has_value());
    EXPECT_TRUE(process_gone_within(*grandchild, 5s));
}

TEST(RunGit, GrandchildThatEscapedTheGroupCannotHoldTheRunnerUp) {
    FakeGitDir git("detached-grandchild 60000\nsleep 60000\n");
    const auto started = steady_clock::now();
    const GitResult result = run_git({"fetch"}, std::nullopt, kLimitAfterStartup);
    const auto took = steady_clock::now() - started;
    // A grandchild that never started held no pipe, and the test would
    // prove nothing.
    const std::optional<std::uint32_t> grandchild = git.grandchild_pid();
    ASSERT_TRUE(grandchild.has_value()) << "the grandchild never started";
    // Ended only if it still runs the fake git: a grandchild that ended with
    // git has freed its id, which may by now name any process on the
    // machine, such as another test's.
    EXPECT_EQ(git.end_if_running_here(*grandchild), kGrandchildOutlivesTermination);
    EXPECT_LT(took, kNoHangBound);
    ASSERT_FALSE(result.has_value()) << result.value();
    EXPECT_EQ(result.error(), GitError{Timeout{}});
}

// Only a termination ends what git started; a git that finished in time
// leaves its helpers alone, and the runner waits for the output they hold.
TEST(RunGit, GrandchildOfAGitThatFinishedIsWaitedForNotKilled) {
    FakeGitDir git("grandchild 1000\nstdout main\\n\n");
    const auto started = steady_clock::now();
    const GitResult result = run_git({"status"}, std::nullopt, kPlenty);
    ASSERT_TRUE(result.has_value()) << to_string(result.error());
    EXPECT_EQ(result.value(), "main");
    EXPECT_GE(steady_clock::now() - started, 900ms);
}

TEST(RunGit, NoInputMeansImmediateEndOfInput) {
    FakeGitDir git("echo-stdin\nstdout done\n");
    const GitResult result = run_git({"hash-object", "--stdin"}, std::nullopt, kPlenty);
    ASSERT_TRUE(result.has_value()) << to_string(result.error());
    EXPECT_EQ(result.value(), "done");
}

TEST(RunGit, InputIsDeliveredWholeFollowedByEndOfInput) {
    FakeGitDir git("echo-stdin\nstdout |end\n");
    for (const std::string& input :
         {std::string("first line\nsecond line"), std::string(), fill_pattern(6 << 20)}) {
        SCOPED_TRACE(input.size());
        const GitResult result = run_git({"hash-object", "--stdin"}, input, kPlenty);
        ASSERT_TRUE(result.has_value()) << to_string(result.error());
        EXPECT_TRUE(result.value() == input + "|end")
            << "got " << result.value().size() << " bytes";
    }
}

// Writing to a git that closed its input must neither kill our process (a
// broken pipe) nor be reported: git's own result counts.
TEST(RunGit, InputForAGitThatDoesNotReadItIsDropped) {
    const std::string input = fill_pattern(4 << 20);
    {
        FakeGitDir git("stdout ignored input\n");
        const GitResult result = run_git({"status"}, input, kPlenty);
        ASSERT_TRUE(result.has_value()) << to_string(result.error());
        EXPECT_EQ(result.value(), "ignored input");
    }
    {
        FakeGitDir git("stderr fatal: no\\n\nexit 128\n");
        const GitResult result = run_git({"status"}, input, kPlenty);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), GitError{Nonzero{"fatal: no\n"}});
    }
}

// git writes to both pipes in turn; a runner that drained only one of them
// would leave git blocked on the other until the limit.
TEST(RunGit, LargeOutputOnBothStreamsAtOnce) {
    constexpr std::size_t kSize = 24 << 20;
    const std::string expected = fill_pattern(kSize);
    {
        FakeGitDir git("both-fill 25165824\n");
        const GitResult result = run_git({"log"}, std::nullopt, kPlenty);
        ASSERT_TRUE(result.has_value()) << to_string(result.error());
        EXPECT_TRUE(result.value() == expected) << "got " << result.value().size() << " bytes";
    }
    {
        FakeGitDir git("both-fill 25165824\nexit 1\n");
        const GitResult result = run_git({"log"}, std::nullopt, kPlenty);
        ASSERT_FALSE(result.has_value());
        const auto* nonzero = std::get_if<Nonzero>(&result.error());
        ASSERT_NE(nonzero, nullptr) << to_string(result.error());
        EXPECT_TRUE(nonzero->stderr_text == expected)
            << "got " << nonzero->stderr_text.size() << " bytes";
    }
}

TEST(RunGit, ConcurrentCallsKeepTheirOwnInputAndOutput) {
    FakeGitDir git("echo-stdin\n");
    constexpr int kThreads = 8;
    constexpr int kCallsEach = 10;
    std::vector<std::vector<std::string>> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < kCallsEach; ++i) {
                const std::string input = "thread " + std::to_string(t) + " call " +
                                          std::to_string(i) + " " + fill_pattern(1 + 1000 * t);
                const GitResult result = run_git({"cat-file", "--batch"}, input, kPlenty);
                if (!result.has_value()) {
                    const auto* spawn = std::get_if<SpawnFailed>(&result.error());
                    failures[t].push_back(to_string(result.error()) +
                                          (spawn != nullptr ? " (" + spawn->os_error.message() +
                                                                  ", " +
                                                                  std::to_string(
                                                                      spawn->os_error.value()) +
                                                                  ")"
                                                            : std::string()));
                } else if (result.value() != input) {
                    failures[t].push_back("wrong output for " + input.substr(0, 20));
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_TRUE(failures[t].empty()) << "thread " << t << ": " << failures[t].front();
    }
}

}  // namespace
}  // namespace qel
