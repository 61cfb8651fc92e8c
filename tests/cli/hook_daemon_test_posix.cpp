// A daemon started by the on-change command (a session of its own, so the
// hook's time limit cannot reach it) must not keep the tool's output open:
// a caller that reads the tool through a pipe sees end of file when the tool
// exits, not when the daemon does. The hook's own output still arrives, in
// the order written.
//
// POSIX only: setsid(1) is how a hook escapes its process group. (On
// Windows a hook escapes its job only with CREATE_BREAKAWAY_FROM_JOB, which
// the job refuses; the relay closes the pipes there the same way.)

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/fixture_test.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "sync_fixtures/spawn_argv_posix.hpp"
#include "sync_fixtures/temporary_home.hpp"
#include "tool_test_support.hpp"

extern char** environ;

namespace qel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long after the tool's exit its pipes may stay open: the tool has
// closed them by then unless something else holds them. The daemon sleeps
// 30 s, so a tool that leaves them to it fails here.
constexpr auto kEndOfFileAfterExit = 5s;
constexpr auto kPatience = 60s;

struct PipedRun {
    std::string out;
    std::string err;
    std::optional<int> status;                      // the tool's wait status
    std::optional<Clock::duration> eof_after_exit;  // when both pipes ended
};

// Runs the tool with its standard output and error read through pipes, as a
// shell pipeline or a supervisor reads it, and notes how long after the
// tool's exit the pipes reached their end. Bounded: gives up on the pipes
// kEndOfFileAfterExit after the exit, and kills the tool after kPatience.
PipedRun run_through_pipes(const std::vector<std::string>& args) {
    PipedRun run;
    int out[2];
    int err[2];
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    const std::string program = tool_program().native();
    std::vector<std::string> strings{program};
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv = spawn_argv(strings);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (rc != 0) {
        ADD_FAILURE() << "qel-sync could not be started";
        ::close(out[0]);
        ::close(err[0]);
        return run;
    }
    int fds[2] = {out[0], err[0]};
    std::string* sinks[2] = {&run.out, &run.err};
    const Clock::time_point started = Clock::now();
    std::optional<Clock::time_point> exited;
    while (fds[0] >= 0 || fds[1] >= 0) {
        if (!exited) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                exited = Clock::now();
                run.status = status;
            } else if (Clock::now() - started > kPatience) {
                ::kill(pid, SIGKILL);
            }
        }
        if (exited && Clock::now() - *exited > kEndOfFileAfterExit) {
            break;
        }
        pollfd ready[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
        ::poll(ready, 2, 50);
        for (int i = 0; i < 2; ++i) {
            if (fds[i] >= 0 && ready[i].revents != 0) {
                char buffer[4096];
                const ssize_t n = ::read(fds[i], buffer, sizeof buffer);
                if (n > 0) {
                    sinks[i]->append(buffer, static_cast<std::size_t>(n));
                } else if (n == 0) {
                    ::close(fds[i]);
                    fds[i] = -1;
                }
            }
        }
    }
    const bool ended = fds[0] < 0 && fds[1] < 0;
    const Clock::time_point ended_at = Clock::now();
    for (const int fd : fds) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    if (!exited) {
        // The pipes ended first; the exit follows at once.
        int status = 0;
        ::waitpid(pid, &status, 0);
        exited = Clock::now();
        run.status = status;
    }
    if (ended) {
        run.eof_after_exit = std::max(Clock::duration::zero(), ended_at - *exited);
    }
    return run;
}

// Kills the daemon the hook left behind, however the test ends.
class DaemonReaper {
  public:
    explicit DaemonReaper(fs::path pid_file) : pid_file_(std::move(pid_file)) {}
    ~DaemonReaper() {
        std::error_code ignored;
        if (!fs::exists(pid_file_, ignored)) {
            return;
        }
        const long pid = std::strtol(read_bytes(pid_file_).c_str(), nullptr, 10);
        if (pid > 1) {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
    }
    DaemonReaper(const DaemonReaper&) = delete;
    DaemonReaper& operator=(const DaemonReaper&) = delete;

  private:
    fs::path pid_file_;
};

struct DaemonCase {
    const char* what;
    bool json;
};

TEST(HookDaemon, ADaemonStartedByTheHookDoesNotHoldTheToolsOutputOpen) {
    if (!git_available()) {
        GTEST_SKIP() << "git cannot be run here";
    }
    for (const DaemonCase& c : {DaemonCase{"plain", false}, DaemonCase{"--json", true}}) {
        SCOPED_TRACE(c.what);
        run_fixture_test([&] {
            const TemporaryHome home;
            const BehindRepos repos;
            const fs::path pid_file = repos.root() / "daemon.pid";
            const DaemonReaper reaper(pid_file);
            // The daemon writes its id once it is in a session of its own;
            // the hook waits for that, so that its group's end cannot catch
            // the daemon before it has escaped.
            const std::string script =
                "echo first; echo warning >&2; "
                "setsid sh -c 'echo $$ > \"$0\"; exec sleep 30' \"$1\" & "
                "while [ ! -s \"$1\" ]; do sleep 0.05; done; echo second";
            std::vector<std::string> args = {"pull",
                                             "-C",
                                             repos.worktree_arg(),
                                             "--on-change",
                                             "sh",
                                             "--on-change-arg=-c",
                                             "--on-change-arg",
                                             script,
                                             "--on-change-arg",
                                             "hook",
                                             "--on-change-arg",
                                             pid_file.native()};
            if (c.json) {
                args.push_back("--json");
            }
            const PipedRun run = run_through_pipes(args);
            ASSERT_TRUE(run.status.has_value());
            EXPECT_TRUE(WIFEXITED(*run.status) && WEXITSTATUS(*run.status) == 0) << run.err;
            ASSERT_TRUE(fs::exists(pid_file)) << "the daemon was never started: " << run.err;
            ASSERT_TRUE(run.eof_after_exit.has_value())
                << "the tool's output was still open " << kEndOfFileAfterExit.count()
                << " s after it exited";
            const std::vector<std::string> out = lines_of(run.out);
            if (c.json) {
                ASSERT_EQ(out.size(), 1u) << run.out;
                EXPECT_EQ(nlohmann::json::parse(out[0])["on_change"],
                          nlohmann::json::parse(R"({"ok":true,"error":null})"));
                EXPECT_EQ(run.err, "first\nwarning\nsecond\n");
            } else {
                ASSERT_EQ(out.size(), 3u) << run.out;
                EXPECT_TRUE(out[0].starts_with(repos.worktree_arg() + ": ")) << out[0];
                EXPECT_EQ(out[1], "first");
                EXPECT_EQ(out[2], "second");
                EXPECT_EQ(run.err, "warning\n");
            }
        });
    }
}

}  // namespace
}  // namespace qel::testing
