// run_git's Io, provoked for real: a process that ignores SIGCHLD has its
// children reaped by the system as they end, so the runner's wait for git's
// exit status fails with ECHILD, as a broken wait would. The result must then
// be Io whatever else happened: Io ranks above Timeout, Nonzero and success.
//
// The disposition of SIGCHLD is process-wide, so each case runs in a child
// process of its own (a death test) and reports the result on its standard
// error.
//
// Windows has no counterpart: the runner holds git's process handle from the
// start, and waiting on it or reading its exit code cannot be made to fail
// from outside without closing the runner's own handle under it.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include <qel_sync/git/run_git.hpp>

#include "fake_git/fake_git_fixture.hpp"

namespace qel {
namespace {

using qel::testing::FakeGitDir;

struct IoCase {
    const char* name;
    const char* script;
    Duration limit;
};

void PrintTo(const IoCase& io_case, std::ostream* out) {
    *out << io_case.name;
}

// Runs in the death test's child process.
[[noreturn]] void run_ignoring_sigchld(Duration limit) {
    std::signal(SIGCHLD, SIG_IGN);
    const GitResult result = run_git({"fetch"}, std::nullopt, limit);
    const std::string text = result ? "success " + result.value() : to_string(result.error());
    std::fprintf(stderr, "result: %s\n", text.c_str());
    std::fflush(stderr);
    std::_Exit(0);
}

class RunGitIoDeathTest : public ::testing::TestWithParam<IoCase> {};

TEST_P(RunGitIoDeathTest, UncollectableExitStatusIsIoWhateverGitDid) {
    const FakeGitDir git(GetParam().script);
    // The operating system's own error, whatever its category and wording.
    const std::string io_result = "result: Io\\([a-z]+:" + std::to_string(ECHILD) + ": ";
    EXPECT_EXIT(run_ignoring_sigchld(GetParam().limit), ::testing::ExitedWithCode(0), io_result);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunGitIoDeathTest,
    ::testing::Values(IoCase{"OverSuccess", "stdout main\\n\n", Duration::from_secs(60)},
                      IoCase{"OverNonzero", "stderr fatal: x\\n\nexit 128\n",
                             Duration::from_secs(60)},
                      // git is terminated at the limit and the watchdog has
                      // set the flag, so a Timeout checked first would win.
                      IoCase{"OverTimeout", "sleep 60000\n", Duration{0, 300'000'000}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel
