// Every example of the README's "Using qel-sync" run on a real clone, in
// order, with its output compared to the README's once times, hashes and
// the home directory are masked: the README cannot drift from the tool.
// So is the example of "Checking a setup", on the setup it shows.
// POSIX only: the examples are shell command lines.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "background_process.hpp"
#include "readme_run_posix.hpp"
#include "sync_fixtures/env_var.hpp"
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

std::string masked(std::string text, const std::string& home) {
    text = with_readme_home(std::move(text), home);
    static const std::regex time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
    static const std::regex when(R"(\((now|in [^()]*|[^()]* ago)\))");
    static const std::regex hash(R"(\b[0-9a-f]{7,40}\b)");
    static const std::regex milliseconds(R"("ms":\d+)");
    text = std::regex_replace(text, milliseconds, "\"ms\":<ms>");
    text = std::regex_replace(text, time, "<time>");
    text = std::regex_replace(text, when, "(<when>)");
    return std::regex_replace(text, hash, "<hash>");
}

class ReadmeExamples : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!git_available() || !find_on_path("bash")) {
            GTEST_SKIP() << "needs git and bash";
        }
    }
};

TEST_F(ReadmeExamples, EveryExampleOfUsingQelSyncPrintsWhatTheReadmeShows) {
    run_fixture_test([] {
        const TemporaryHome lock;
        const UniqueTempDir root("qel-readme-");
        const fs::path me = root.path() / "me";
        fs::create_directories(me);
        const std::string home = path_to_utf8(me);
        // The user's home and the default home directory under it, as in the
        // README; an identity for the commits the examples make.
        const ReadmePerson person(me);

        const std::string remote = path_to_utf8(root.path() / "notes.git");
        const std::string seeder = path_to_utf8(root.path() / "seeder");
        const std::string tool = "'" + path_to_utf8(tool_program()) + "'";
        shell_ok("git init -q --bare -b main '" + remote + "' && git clone -q '" + remote + "' '" +
                 seeder + "' 2>/dev/null && cd '" + seeder +
                 "' && echo one > shared.txt && git add shared.txt && git commit -qm shared && "
                 "git push -q origin main");

        const auto seeder_commit = [&](const std::string& message) {
            shell_ok("cd '" + seeder + "' && echo '" + message +
                     "' >> n.txt && git add n.txt && git commit -qm '" + message +
                     "' && git push -q origin main");
        };
        const auto seeder_commits = [&](int count) {
            for (int i = 0; i < count; ++i) {
                seeder_commit("remote " + std::to_string(i));
            }
        };

        // Each example of the README in order, with what has to happen before
        // it for its output to be the README's. A new example needs its row.
        struct Step {
            std::string command;
            std::function<void()> before;
        };
        const std::vector<Step> steps{
            {"git clone https://example.org/team/notes.git ~/notes", {}},
            {"qel-sync pull -C ~/notes", {}},
            {"echo draft > ~/notes/todo.txt", {}},
            {"qel-sync pull -C ~/notes main", [&] { seeder_commits(3); }},
            {"qel-sync pull -C ~/notes",
             [&] {
                 // A local commit on a file the remote then deletes.
                 shell_ok("cd ~/notes && echo mine > shared.txt && git commit -qam 'local change'");
                 shell_ok("cd '" + seeder +
                          "' && git rm -q shared.txt && git commit -qm gone && "
                          "git push -q origin main");
             }},
            {"qel-sync status -C ~/notes", {}},
            {"qel-sync watch -C ~/notes --every 10m",
             [&] {
                 // The user settles the conflict and pulls, which clears the
                 // record's retry time (a watch would wait for it first).
                 shell_ok(
                     "cd ~/notes && git rebase --abort && git reset -q --hard origin/main && " +
                     tool + " pull -C ~/notes");
             }},
            {"qel-sync pull -C ~/notes --on-change git --on-change-arg log "
             "--on-change-arg=--oneline --on-change-arg=-1",
             [&] { seeder_commit("Fix the meeting notes"); }},
            {"qel-sync pull -C ~/notes --json", [&] { seeder_commits(1); }},
            // Two new files to commit and push, three remote commits to pull.
            {"qel-sync sync -C ~/notes",
             [&] {
                 shell_ok("cd ~/notes && echo a > agenda.txt && echo b > ideas.txt");
                 seeder_commits(3);
             }},
            // No watch runs: the pause is the home's, and stays for the next.
            {"qel-sync pause", {}},
            {"qel-sync resume", {}},
        };

        const std::vector<ReadmeExample> examples = readme_section_examples("## Using qel-sync");
        std::vector<std::string> commands;
        for (const ReadmeExample& example : examples) {
            commands.push_back(example.command);
        }
        std::vector<std::string> expected_commands;
        for (const Step& step : steps) {
            expected_commands.push_back(step.command);
        }
        ASSERT_EQ(commands, expected_commands);

        // The watch: "--every 1s" for "10m", and a commit pushed after its
        // first line, so that the second line comes within the test.
        const auto run_watch = [&](const ReadmeExample& example) {
            const fs::path out = root.path() / "watch.out";
            const fs::path err = root.path() / "watch.err";
            BackgroundProcess watch(tool_program(),
                                    {"watch", "-C", path_to_utf8(me / "notes"), "--every", "1s"},
                                    out, err);
            const auto wait_for = [&](std::size_t count) {
                const auto deadline = std::chrono::steady_clock::now() + 60s;
                while (lines_of(read_bytes(out)).size() < count &&
                       std::chrono::steady_clock::now() < deadline && !watch.wait_for_exit(0ms)) {
                    std::this_thread::sleep_for(20ms);
                }
            };
            wait_for(1);
            seeder_commits(1);
            wait_for(2);
            watch.request_stop();
            ASSERT_TRUE(watch.wait_for_exit(60s).has_value());
            std::vector<std::string> lines = lines_of(read_bytes(out));
            // Pulls that found nothing new may come between the two the README shows.
            while (lines.size() > 2 && lines[1].find(": unchanged at ") != std::string::npos) {
                lines.erase(lines.begin() + 1);
            }
            lines.resize(std::min<std::size_t>(lines.size(), 2));
            EXPECT_EQ(masked(joined(lines), home), masked(joined(example.output), home))
                << read_bytes(err);
            EXPECT_EQ(read_bytes(err), "");
        };

        for (std::size_t i = 0; i < examples.size(); ++i) {
            const ReadmeExample& example = examples[i];
            SCOPED_TRACE(example.command);
            if (steps[i].before) {
                steps[i].before();
            }
            if (example.command.starts_with("qel-sync watch ")) {
                run_watch(example);
                continue;
            }
            std::string command = example.command;
            const bool ours = command.starts_with("qel-sync ");
            if (ours) {
                command = tool + command.substr(8);
            } else {
                const std::string url = "https://example.org/team/notes.git";
                if (const std::size_t at = command.find(url); at != std::string::npos) {
                    command.replace(at, url.size(), "'" + remote + "'");
                }
            }
            const ChildOutput run = shell(command);
            if (!ours) {
                EXPECT_EQ(run.exit_code, 0u) << run.err;
                continue;
            }
            EXPECT_EQ(masked(run.out + run.err, home), masked(joined(example.output), home));
        }
    });
}

// The doctor's example: a clone without user.email whose origin takes only
// a client with an ssh agent, and a user manager that has none and stops
// at logout. Stand-ins play ssh, systemctl and loginctl; git is real.
TEST_F(ReadmeExamples, TheDoctorExamplePrintsWhatTheReadmeShows) {
    run_fixture_test([] {
        const TemporaryHome lock;
        const UniqueTempDir root("qel-readme-doctor-");
        const fs::path me = root.path() / "me";
        const fs::path bin = root.path() / "bin";
        fs::create_directories(me);
        fs::create_directories(bin);
        const std::string home = path_to_utf8(me);
        const ScopedEnvVar home_var("HOME", me.native());
        const ScopedEnvVar user("USER", utf8_to_native("me"));
        const ScopedEnvVar no_qel_home("QEL_HOME", std::nullopt);
        const ScopedEnvVar no_xdg("XDG_DATA_HOME", std::nullopt);
        const ScopedEnvVar no_state("XDG_STATE_HOME", std::nullopt);
        const ScopedEnvVar no_global("GIT_CONFIG_GLOBAL", utf8_to_native("/dev/null"));
        const ScopedEnvVar no_system("GIT_CONFIG_NOSYSTEM", utf8_to_native("1"));
        const ScopedEnvVar no_ssh("GIT_SSH_COMMAND", std::nullopt);
        const ScopedEnvVar no_email("EMAIL", std::nullopt);
        const ScopedEnvVar no_author("GIT_AUTHOR_NAME", std::nullopt);
        const ScopedEnvVar no_author_email("GIT_AUTHOR_EMAIL", std::nullopt);
        const ScopedEnvVar no_committer("GIT_COMMITTER_NAME", std::nullopt);
        const ScopedEnvVar no_committer_email("GIT_COMMITTER_EMAIL", std::nullopt);
        const ScopedEnvVar agent("SSH_AUTH_SOCK", (root.path() / "agent.sock").native());
        const ScopedEnvVar path("PATH", utf8_to_native(path_to_utf8(bin) + ":" +
                                                       get_env_text("PATH").value_or("/usr/bin")));
        const auto script = [&](const char* name, const std::string& text) {
            write_bytes(bin / name, "#!/bin/sh\n" + text);
            fs::permissions(bin / name, fs::perms::owner_all);
        };
        script("agent-ssh",
               "[ \"$1\" = -G ] && exit 1\n"
               "if [ -z \"$SSH_AUTH_SOCK\" ]; then\n"
               "  echo 'git@example.org: Permission denied (publickey).' >&2; exit 255\n"
               "fi\nshift\nexec sh -c \"$*\"\n");
        script("systemctl", "env -u SSH_AUTH_SOCK\n");
        script("loginctl", "[ \"$2\" = me ] && echo Linger=no\n");

        const std::string remote = path_to_utf8(root.path() / "notes.git");
        const std::string url = "example.org:" + remote;
        shell_ok("git init -q --bare -b main '" + remote + "' && git clone -q '" + remote +
                 "' ~/notes 2>/dev/null && git -C ~/notes config user.name Me && "
                 "git -C ~/notes config core.sshCommand '" +
                 path_to_utf8(bin / "agent-ssh") + "' && git -C ~/notes remote set-url origin '" +
                 url + "'");

        const std::vector<ReadmeExample> examples =
            readme_section_examples("## Checking a setup: qel-sync doctor");
        ASSERT_EQ(examples.size(), 1u);
        ASSERT_EQ(examples[0].command, "qel-sync doctor -C ~/notes");
        const ChildOutput run =
            shell("'" + path_to_utf8(tool_program()) + "'" + examples[0].command.substr(8));
        std::string shown = run.out + run.err;
        for (std::size_t at = shown.find(url); at != std::string::npos; at = shown.find(url, at)) {
            shown.replace(at, url.size(), "git@example.org:team/notes.git");
        }
        EXPECT_EQ(masked(shown, home), masked(joined(examples[0].output), home));
        EXPECT_EQ(run.exit_code, 1u);
    });
}

}  // namespace
}  // namespace qel::testing
