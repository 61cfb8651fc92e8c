// The platform half of the runner, driven directly: what run_git relies on
// from ChildProcess, kill_process and hide_console_window on every platform.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <qel_sync/git/run_git.hpp>
#include "fake_git/fake_git_fixture.hpp"

#include "process/process.hpp"

namespace qel {
namespace {

using qel::testing::FakeGitDir;
using qel::testing::process_gone_within;
using qel::testing::process_is_gone;
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kGrace{20};
// Long enough for any machine to start and end a process; only a child that
// was not terminated runs into it.
constexpr auto kNoHangBound = 10s;

ChildProcess spawn_git(std::span<const GitArg> args, bool pipe_stdin = false) {
    ProcessCommand command;
    command.program = "git";
    command.args = args;
    command.pipe_stdin = pipe_stdin;
    hide_console_window(command);
    auto child = ChildProcess::spawn(command);
    if (!child) {
        throw std::runtime_error("spawn failed: " + child.error().message());
    }
    return std::move(child).value();
}

std::uint32_t wait_for_pid_file(const FakeGitDir& git, std::string_view name) {
    const auto until = std::chrono::steady_clock::now() + kNoHangBound;
    for (;;) {
        // The file may be seen before anything is written into it.
        if (const std::optional<std::uint32_t> pid = git.recorded_pid(name)) {
            return *pid;
        }
        if (std::chrono::steady_clock::now() > until) {
            ADD_FAILURE() << "the fake git never recorded its id in " << name;
            return 0;
        }
        std::this_thread::sleep_for(10ms);
    }
}

// A terminated or killed child is collected at once, with a failing exit
// code, and leaves no process behind.
void expect_collected_as_ended(ChildProcess& child) {
    const auto started = std::chrono::steady_clock::now();
    const auto collected = child.collect(kGrace);
    EXPECT_LT(std::chrono::steady_clock::now() - started, kNoHangBound);
    ASSERT_TRUE(collected.has_value()) << collected.error().message();
    EXPECT_NE(collected->exit_code, 0u);
    EXPECT_TRUE(process_is_gone(child.id()));
}

TEST(HideConsoleWindow, AddsCreateNoWindowAndKeepsOtherFlags) {
    ProcessCommand command;
    command.creation_flags = 0x00000200;
    hide_console_window(command);
    // CREATE_NO_WINDOW is 0x08000000 in Windows' own headers and documentation.
    EXPECT_EQ(command.creation_flags, 0x08000200u);
}

TEST(ChildProcess, IdIsTheIdOfTheStartedProcess) {
    const FakeGitDir git("pid-to git.pid\n");
    ChildProcess child = spawn_git({});
    const auto collected = child.collect(kGrace);
    ASSERT_TRUE(collected.has_value()) << collected.error().message();
    EXPECT_EQ(collected->exit_code, 0u);
    EXPECT_EQ(child.id(), wait_for_pid_file(git, "git.pid"));
}

TEST(ChildProcess, CollectReturnsBothStreamsAndTheExitCode) {
    const FakeGitDir git("stdout out\\n\nstderr err\\r\\n\nexit 3\n");
    ChildProcess child = spawn_git({});
    const auto collected = child.collect(kGrace);
    ASSERT_TRUE(collected.has_value()) << collected.error().message();
    EXPECT_EQ(collected->out, "out\n");
    EXPECT_EQ(collected->err, "err\r\n");
    EXPECT_EQ(collected->exit_code, 3u);
}

TEST(ChildProcess, TerminateBeforeCollectEndsGitAndItsGrandchild) {
    const FakeGitDir git("grandchild 60000\nsleep 60000\n");
    ChildProcess child = spawn_git({});
    // Only once the grandchild runs can the test tell that it was reached.
    const std::uint32_t grandchild = wait_for_pid_file(git, "grandchild.pid");
    child.terminate();
    expect_collected_as_ended(child);
    EXPECT_TRUE(process_gone_within(grandchild, kNoHangBound));
}

TEST(ChildProcess, TerminateFromAnotherThreadWakesCollect) {
    const FakeGitDir git("stdout started\\n\nsleep 60000\n");
    ChildProcess child = spawn_git({});
    std::thread terminator([&child] {
        std::this_thread::sleep_for(200ms);
        child.terminate();
    });
    expect_collected_as_ended(child);
    terminator.join();
}

TEST(ChildProcess, TerminateAfterTheEndIsHarmless) {
    const FakeGitDir git("stdout done\n");
    ChildProcess child = spawn_git({});
    const auto collected = child.collect(kGrace);
    ASSERT_TRUE(collected.has_value()) << collected.error().message();
    child.terminate();
    child.terminate();
    EXPECT_EQ(collected->out, "done");
    EXPECT_EQ(collected->exit_code, 0u);
}

TEST(ChildProcess, DestroyingARunningChildEndsIt) {
    const FakeGitDir git("pid-to git.pid\nsleep 60000\n");
    std::uint32_t pid = 0;
    {
        ChildProcess child = spawn_git({});
        pid = child.id();
        EXPECT_EQ(wait_for_pid_file(git, "git.pid"), pid);
    }
    EXPECT_TRUE(process_is_gone(pid));
}

TEST(ChildProcess, InputIsWrittenWhileOutputIsCollected) {
    // More than any pipe buffer in both directions: written first and
    // collected afterwards, git and we would both wait for ever.
    const FakeGitDir git("echo-stdin\n");
    std::string input(8 << 20, 'x');
    for (std::size_t i = 0; i < input.size(); i += 4093) {
        input[i] = static_cast<char>('a' + i % 26);
    }
    ChildProcess child = spawn_git({}, /*pipe_stdin=*/true);
    std::thread writer([&child, &input] { child.write_input_and_close(input); });
    const auto collected = child.collect(kGrace);
    writer.join();
    ASSERT_TRUE(collected.has_value()) << collected.error().message();
    EXPECT_TRUE(collected->out == input) << "got " << collected->out.size() << " bytes";
}

TEST(ChildProcess, TerminateReleasesAWriterThatGitNeverReads) {
    const FakeGitDir git("sleep 60000\n");
    const std::string input(8 << 20, 'x');
    ChildProcess child = spawn_git({}, /*pipe_stdin=*/true);
    std::thread writer([&child, &input] { child.write_input_and_close(input); });
    std::this_thread::sleep_for(200ms);
    child.terminate();
    const auto collected = child.collect(kGrace);
    writer.join();
    ASSERT_TRUE(collected.has_value()) << collected.error().message();
}

TEST(KillProcess, EndsTheProcessWithThatId) {
    const FakeGitDir git("pid-to git.pid\nsleep 60000\n");
    ChildProcess child = spawn_git({});
    ASSERT_EQ(wait_for_pid_file(git, "git.pid"), child.id());
    kill_process(child.id());
    expect_collected_as_ended(child);
}

}  // namespace
}  // namespace qel
