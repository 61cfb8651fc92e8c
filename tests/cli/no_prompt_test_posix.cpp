// A remote that asks for credentials, or says the repository is gone, as
// an HTTP server on 127.0.0.1 answers: started by the test, stopped with it.
// The tool runs on a terminal (script(1) gives it one), where git would
// otherwise ask for a user name and wait until its time limit.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <qel_sync/tamber/settings_store.hpp>

#include "fixed_answer_server_posix.hpp"
#include "sync_fixtures/env_var.hpp"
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

// `pull` on a terminal of its own; everything the terminal showed.
ChildOutput pull_on_a_terminal(const std::string& worktree) {
    const auto script = find_on_path("script");
    if (!script) {
        fail_test("script(1) is needed to give the tool a terminal");
    }
    const std::string command = "'" + path_to_utf8(tool_program()) + "' pull -C '" + worktree +
                                "' --timeout 20s; echo exit=$?";
    ChildRun run = run_captured(*script, {"-q", "-e", "-c", command, "/dev/null"});
    if (!run.output) {
        fail_test("cannot start script: " + run.start_error);
    }
    return *std::move(run.output);
}

class ToolNoPrompt : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!git_available() || !find_on_path("script")) {
            GTEST_SKIP() << "needs git and script(1)";
        }
    }
};

TEST_F(ToolNoPrompt, AnAuthenticationFailureSaysWhatToSetUpInsteadOfPrompting) {
    run_fixture_test([] {
        const TemporaryHome home;
        const BehindRepos repos;
        // No credential helper of this machine's may answer.
        const ScopedEnvVar no_global("GIT_CONFIG_GLOBAL", utf8_to_native("/dev/null"));
        const ScopedEnvVar no_system("GIT_CONFIG_NOSYSTEM", utf8_to_native("1"));
        const FixedAnswerServer server(http_response(
            "401 Unauthorized", "WWW-Authenticate: Basic realm=\"repo\"\r\n", "denied\n"));
        git_ok(repos.worktree(), {"remote", "set-url", "origin", server.url()});

        const auto started = std::chrono::steady_clock::now();
        const ChildOutput run = pull_on_a_terminal(repos.worktree_arg());
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_NE(run.out.find("exit=1"), std::string::npos) << run.out;
        // git's prompt starts a line; its refusal ("could not read Username
        // for ...") does not.
        EXPECT_FALSE(run.out.starts_with("Username for")) << run.out;
        EXPECT_EQ(run.out.find("\nUsername for"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("time limit"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("qel-sync never prompts: set up a credential helper"),
                  std::string::npos)
            << run.out;
        // Far below the 20 s limit a prompt would have waited for.
        EXPECT_LT(took, 15s);
    });
}

TEST_F(ToolNoPrompt, ARepositoryNotFoundMarksTheSyncFailing) {
    run_fixture_test([] {
        const TemporaryHome home;
        const BehindRepos repos;
        const ScopedEnvVar no_global("GIT_CONFIG_GLOBAL", utf8_to_native("/dev/null"));
        const ScopedEnvVar no_system("GIT_CONFIG_NOSYSTEM", utf8_to_native("1"));
        // What GitHub answers for a repository that is gone.
        const FixedAnswerServer server(
            http_response("404 Not Found", "", "Repository not found.\n"));
        git_ok(repos.worktree(), {"remote", "set-url", "origin", server.url()});
        const ChildOutput run = run_tool({"pull", "-C", repos.worktree_arg()});
        EXPECT_EQ(run.exit_code, 1u) << run.err;
        const SyncSettings record = load_sync_settings();
        EXPECT_EQ(record.state, SyncState::Failing);
        EXPECT_EQ(record.last_failure_reason, "remote-404");
        EXPECT_TRUE(record.last_failure_ts.has_value());
        EXPECT_EQ(record.consecutive_failures, 0u);
        EXPECT_FALSE(record.next_retry_after_ts.has_value());
    });
}

// Which SSH command git runs: a stand-in "ssh" on PATH writes its
// arguments down and fails, as an unreachable host would.
TEST_F(ToolNoPrompt, SshRunsInBatchModeUnlessTheUserChoseACommand) {
    run_fixture_test([] {
        const TemporaryHome home;
        const BehindRepos repos;
        const fs::path bin = repos.root() / "bin";
        fs::create_directories(bin);
        const fs::path said = repos.root() / "ssh-args.txt";
        write_bytes(bin / "ssh", "#!/bin/sh\necho \"$0 $*\" > '" + path_to_utf8(said) +
                                     "'\necho 'ssh: connect to host: refused' >&2\nexit 255\n");
        write_bytes(bin / "my-ssh", "#!/bin/sh\nexec ssh \"$@\"\n");
        fs::permissions(bin / "ssh", fs::perms::owner_all);
        fs::permissions(bin / "my-ssh", fs::perms::owner_all);
        const std::string path = path_to_utf8(bin) + ":" + get_env_text("PATH").value_or("");
        const ScopedEnvVar path_var("PATH", utf8_to_native(path));
        git_ok(repos.worktree(),
               {"remote", "set-url", "origin", "ssh://git@example.invalid/r.git"});

        struct Case {
            const char* ssh_command;  // GIT_SSH_COMMAND; null when unset
            const char* configured;   // core.sshCommand; null when unset
            bool batch;               // -o BatchMode=yes expected
        };
        for (const Case& c : {Case{nullptr, nullptr, true}, Case{"ssh -v", nullptr, false},
                              Case{nullptr, "my-ssh -4", false}}) {
            const ScopedEnvVar command(
                "GIT_SSH_COMMAND", c.ssh_command
                                       ? std::optional<NativeString>(utf8_to_native(c.ssh_command))
                                       : std::nullopt);
            if (c.configured) {
                git_ok(repos.worktree(), {"config", "core.sshCommand", c.configured});
            }
            fs::remove(said);
            const ChildOutput run = run_tool({"pull", "-C", repos.worktree_arg()});
            EXPECT_EQ(run.exit_code, 1u) << run.err;
            const std::string args = read_bytes(said);
            EXPECT_EQ(args.find("BatchMode=yes") != std::string::npos, c.batch) << args;
            if (c.ssh_command) {
                EXPECT_NE(args.find(" -v "), std::string::npos) << args;
            }
            if (c.configured) {
                EXPECT_NE(args.find(" -4 "), std::string::npos) << args;
                git_ok(repos.worktree(), {"config", "--unset", "core.sshCommand"});
            }
        }
    });
}

}  // namespace
}  // namespace qel::testing
