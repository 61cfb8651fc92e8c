// A remote that sends slowly: the first pull or sync of a history that
// takes several times the step limit to arrive completes, since git keeps
// reporting progress while the data moves; and so does a sync's push to a
// remote that receives slowly. The remote is origin's own upload-pack
// (receive-pack) behind a wrapper (remote.origin.uploadpack, receivepack)
// that lets its output (input) through at a fixed rate; the content is
// random, so the pack is as large as the files. Such a fetch shows git's
// progress as it comes when standard error is a terminal (script(1) gives
// the tool one), and none of it when it is not.
//
// POSIX only: the wrapper is a shell script around python3.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>

#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/fixture_failure.hpp"
#include "sync_fixtures/fixture_process.hpp"
#include "sync_fixtures/fixture_test.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "sync_fixtures/native_text.hpp"
#include "tool_test_support.hpp"

namespace qel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 16 files of 40 KiB at 96 KiB/s: about 7 s, against a step limit of 2 s.
constexpr int kFiles = 16;
constexpr std::size_t kFileSize = 40 * 1024;
constexpr int kBytesPerSecond = 96 * 1024;
constexpr auto kStepLimit = "2s";

std::string random_bytes(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 generator(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(generator() & 0xFF);
    }
    return bytes;
}

// Passes standard input to standard output at kBytesPerSecond.
std::string throttle_program() {
    return "python3 -c '\n"
           "import os, time\n"
           "rate = " +
           std::to_string(kBytesPerSecond) +
           "\n"
           "start = time.monotonic()\n"
           "sent = 0\n"
           "while True:\n"
           "    chunk = os.read(0, 4096)\n"
           "    if not chunk:\n"
           "        break\n"
           "    while chunk:\n"
           "        chunk = chunk[os.write(1, chunk):]\n"
           "    sent += 4096\n"
           "    wait = start + sent / rate - time.monotonic()\n"
           "    if wait > 0:\n"
           "        time.sleep(wait)\n"
           "'";
}

// Writes a script `name` into `dir` that runs `command` and returns its path.
fs::path write_script(const fs::path& dir, const std::string& name, const std::string& command) {
    const fs::path script = dir / name;
    write_bytes(script, "#!/bin/sh\n" + command + "\n");
    ::chmod(script.c_str(), 0755);
    return script;
}

// kFiles random files in `dir`.
void write_large_files(const fs::path& dir) {
    for (int i = 0; i < kFiles; ++i) {
        write_bytes(dir / ("large-" + std::to_string(i) + ".bin"),
                    random_bytes(kFileSize, static_cast<std::uint64_t>(i) + 1));
    }
}

// The remote gets a commit of kFiles random files, which the worktree then
// fetches through the throttled upload-pack only.
void push_a_large_commit(const BehindRepos& repos) {
    write_large_files(repos.seeder());
    git_ok(repos.seeder(), {"add", "."});
    git_ok(repos.seeder(), {"commit", "-qm", "large files"});
    git_ok(repos.seeder(), {"push", "-q", "origin", repos.branch()});
    const fs::path script = write_script(repos.root(), "throttled-upload-pack",
                                         "git upload-pack \"$@\" | " + throttle_program());
    git_ok(repos.worktree(), {"config", "remote.origin.uploadpack", path_to_utf8(script)});
}

class ToolSlowRemote : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        if (!git_available()) {
            GTEST_SKIP() << "git cannot be run here (not on PATH)";
        }
    }
};

TEST_P(ToolSlowRemote, AFetchThatTakesLongerThanTheStepLimitCompletes) {
    run_fixture_test([] {
        const TemporaryHome home;
        const BehindRepos repos;
        push_a_large_commit(repos);
        const auto started = std::chrono::steady_clock::now();
        const ChildOutput run =
            run_tool({GetParam(), "-C", repos.worktree_arg(), "--timeout", kStepLimit});
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(run.exit_code, 0u) << run.out << run.err;
        EXPECT_EQ(read_bytes(repos.worktree() / ("large-" + std::to_string(kFiles - 1) + ".bin")),
                  random_bytes(kFileSize, kFiles));
        // The transfer really outlasted the step limit: a fixed limit of
        // that length would have stopped it.
        EXPECT_GT(took, 4s);
        // Standard error is no terminal here: none of git's progress.
        EXPECT_EQ(run.err.find("Receiving objects"), std::string::npos) << run.err;
    });
}

// On a terminal the long fetch shows git's progress while it runs: each
// state redrawn in place, the first one of the pack long before the end,
// and the tool's own line after it, at the start of a line.
TEST_P(ToolSlowRemote, ALongFetchShowsGitsProgressOnATerminal) {
    run_fixture_test([] {
        const auto script = find_on_path("script");
        if (!script) {
            fail_test("script(1) is needed to give the tool a terminal");
        }
        const TemporaryHome home;
        const BehindRepos repos;
        push_a_large_commit(repos);
        const std::string command = "'" + path_to_utf8(tool_program()) + "' " + GetParam() +
                                    " -C '" + repos.worktree_arg() + "' --timeout " + kStepLimit +
                                    "; echo exit=$?";
        ChildRun run = run_captured(*script, {"-q", "-e", "-c", command, "/dev/null"});
        ASSERT_TRUE(run.output.has_value()) << run.start_error;
        const std::string shown = run.output->out;
        EXPECT_NE(shown.find("exit=0"), std::string::npos) << shown;
        // Redrawn states of the pack as it arrives, then its last one.
        const std::size_t first = shown.find("Receiving objects:");
        ASSERT_NE(first, std::string::npos) << shown;
        EXPECT_NE(shown.find("\rReceiving objects:", first), std::string::npos) << shown;
        const std::size_t done = shown.find("Receiving objects: 100%");
        ASSERT_NE(done, std::string::npos) << shown;
        // The tool's line ("<dir>: <branch>: ...") starts a line of its own.
        const std::size_t line = shown.find(repos.worktree_arg() + ": " + repos.branch() + ":");
        ASSERT_NE(line, std::string::npos) << shown;
        EXPECT_GT(line, done);
        EXPECT_EQ(shown[line - 1], '\n') << shown;
    });
}

// A remote that says nothing at all (its upload-pack hangs before the
// first byte) is still given up on at the step limit.
TEST_P(ToolSlowRemote, AFetchThatHearsNothingIsStoppedAtTheStepLimit) {
    run_fixture_test([] {
        const TemporaryHome home;
        const BehindRepos repos;
        const fs::path script = write_script(repos.root(), "silent-upload-pack", "sleep 60");
        git_ok(repos.worktree(), {"config", "remote.origin.uploadpack", path_to_utf8(script)});
        const auto started = std::chrono::steady_clock::now();
        const ChildOutput run =
            run_tool({GetParam(), "-C", repos.worktree_arg(), "--timeout", kStepLimit});
        EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
        EXPECT_EQ(run.exit_code, 1u) << run.out << run.err;
        EXPECT_NE(run.err.find("git did not finish within its time limit"), std::string::npos)
            << run.err;
    });
}

INSTANTIATE_TEST_SUITE_P(PullAndSync, ToolSlowRemote, ::testing::Values("pull", "sync"));

// The other way: the sync's push of large new files, through a
// receive-pack whose input comes at the same rate.
TEST(ToolSlowRemotePush, APushThatTakesLongerThanTheStepLimitCompletes) {
    if (!git_available()) {
        GTEST_SKIP() << "git cannot be run here (not on PATH)";
    }
    run_fixture_test([] {
        const TemporaryHome home;
        const BehindRepos repos;
        const fs::path script = write_script(repos.root(), "throttled-receive-pack",
                                             throttle_program() + " | git receive-pack \"$@\"");
        git_ok(repos.worktree(), {"config", "remote.origin.receivepack", path_to_utf8(script)});
        write_large_files(repos.worktree());
        const auto started = std::chrono::steady_clock::now();
        const ChildOutput run =
            run_tool({"sync", "-C", repos.worktree_arg(), "--timeout", kStepLimit});
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(run.exit_code, 0u) << run.out << run.err;
        const std::string last = repos.branch() + ":large-" + std::to_string(kFiles - 1) + ".bin";
        EXPECT_EQ(git_stdout(repos.remote(), {"cat-file", "-s", last}), std::to_string(kFileSize));
        EXPECT_GT(took, 4s);
    });
}

}  // namespace
}  // namespace qel::testing
