// capture_program: a program's answer kept for the caller, each stream on
// its own, within its time limit, on the stand-in hook (hook_probe).

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>

#include <qel_sync/process/run_program.hpp>

#include "sync_fixtures/native_text.hpp"
#include "sync_fixtures/temp_dir.hpp"

namespace qel::testing {
namespace {

using namespace std::chrono_literals;
using Kind = ProgramOutcome::Kind;

CapturedProgram capture(std::span<const ProcessArg> args, std::chrono::milliseconds limit = 30s) {
    ProgramRun run;
    const std::string program = QEL_HOOK_PROBE;
    run.program = program;
    run.args = args;
    run.time_limit = limit;
    return capture_program(run);
}

TEST(CaptureProgram, KeepsEachStreamApartAndRelaysNothing) {
    const UniqueTempDir dir("qel-capture-");
    const std::string record = path_to_utf8(dir.path() / "record.json");
    const std::array<ProcessArg, 2> args{"record", record};
    ::testing::internal::CaptureStdout();
    const CapturedProgram captured = capture(args);
    const std::string relayed = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(captured.outcome.succeeded()) << captured.outcome.problem;
    EXPECT_EQ(captured.out.substr(0, 9), "probe out");
    EXPECT_EQ(captured.err.substr(0, 9), "probe err");
    EXPECT_EQ(captured.out.find("probe err"), std::string::npos);
    EXPECT_EQ(relayed, "");
}

TEST(CaptureProgram, AnExitCodeATimeLimitAndAMissingProgramAreOutcomes) {
    const std::array<ProcessArg, 2> exit_args{"exit", "3"};
    const CapturedProgram exited = capture(exit_args);
    EXPECT_EQ(exited.outcome.kind, Kind::Exited);
    EXPECT_EQ(exited.outcome.code, 3);

    const std::array<ProcessArg, 1> sleep_args{"sleep"};
    const auto started = std::chrono::steady_clock::now();
    const CapturedProgram slept = capture(sleep_args, 300ms);
    EXPECT_EQ(slept.outcome.kind, Kind::TimedOut);
    // Bounded: the probe sleeps two minutes when nothing ends it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);

    ProgramRun missing;
    missing.program = "qel-no-such-program-anywhere";
    EXPECT_EQ(capture_program(missing).outcome.kind, Kind::NotStarted);
}

}  // namespace
}  // namespace qel::testing
