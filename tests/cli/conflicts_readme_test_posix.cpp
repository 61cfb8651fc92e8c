// Every example of the README's "Conflicts and history" run on real clones,
// in order, with its output compared to the README's once times, hashes,
// the home directory and the machines' names are masked: a conflict made by
// a real sync, settled, undone and settled again, a version put back and a
// deleted note restored. POSIX only: the examples are shell command lines.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "sync/conflict_copy.hpp"
#include "sync/host_name.hpp"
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

struct Example {
    std::string command;
    std::vector<std::string> output;
};

// The "$ " lines of the section's indented blocks and the lines after each.
std::vector<Example> section_examples() {
    std::ifstream in(QEL_README);
    if (!in) {
        fail_test("cannot read " QEL_README);
    }
    std::vector<Example> examples;
    bool inside = false;
    bool in_example = false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("## ")) {
            inside = line == "## Conflicts and history";
            continue;
        }
        if (!inside) {
            continue;
        }
        if (!line.starts_with("    ")) {
            in_example = false;
            continue;
        }
        const std::string text = line.substr(4);
        if (text.starts_with("$ ")) {
            examples.push_back({text.substr(2), {}});
            in_example = true;
        } else if (in_example) {
            examples.back().output.push_back(text);
        }
    }
    return examples;
}

// Times, stamps, hashes and ages vary; the README's machines are
// "laptop" and "desktop", the test's both this host.
std::string masked(std::string text, const std::string& home, const std::string& host) {
    for (std::size_t at = text.find(home); at != std::string::npos; at = text.find(home, at)) {
        text.replace(at, home.size(), "/home/me");
    }
    const std::regex machines("\\b(laptop|desktop|" + host + ")\\b");
    text = std::regex_replace(text, machines, "<host>");
    static const std::regex time(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
    static const std::regex stamp(R"(\d{8}T\d{6}Z)");
    static const std::regex when(R"(\((now|[^()]* ago)\))");
    static const std::regex hash(R"(\b[0-9a-f]{7,40}\b)");
    static const std::regex seconds(R"("open_seconds":\d+)");
    text = std::regex_replace(text, seconds, "\"open_seconds\":<s>");
    text = std::regex_replace(text, time, "<time>");
    text = std::regex_replace(text, stamp, "<stamp>");
    text = std::regex_replace(text, when, "(<when>)");
    return std::regex_replace(text, hash, "<hash>");
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    return text;
}

ChildOutput shell(const std::string& command) {
    ChildRun run = run_captured(*find_on_path("bash"), {"-c", command});
    if (!run.output) {
        fail_test("cannot start bash: " + run.start_error);
    }
    return *std::move(run.output);
}

void shell_ok(const std::string& command) {
    const ChildOutput run = shell(command);
    if (run.exit_code != 0) {
        fail_test("`" + command + "` failed: " + run.out + run.err);
    }
}

class ConflictsReadme : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!git_available() || !find_on_path("bash")) {
            GTEST_SKIP() << "needs git and bash";
        }
    }
};

TEST_F(ConflictsReadme, EveryExamplePrintsWhatTheReadmeShows) {
    run_fixture_test([] {
        const TemporaryHome lock;
        const UniqueTempDir root("qel-readme-conflicts-");
        const fs::path me = root.path() / "me";
        fs::create_directories(me);
        const std::string home = path_to_utf8(me);
        const ScopedEnvVar home_var("HOME", me.native());
        const ScopedEnvVar no_qel_home("QEL_HOME", std::nullopt);
        const ScopedEnvVar no_xdg("XDG_DATA_HOME", std::nullopt);
        const ScopedEnvVar no_global("GIT_CONFIG_GLOBAL", utf8_to_native("/dev/null"));
        const ScopedEnvVar no_system("GIT_CONFIG_NOSYSTEM", utf8_to_native("1"));
        const ScopedEnvVar author("GIT_AUTHOR_NAME", utf8_to_native("Me"));
        const ScopedEnvVar author_mail("GIT_AUTHOR_EMAIL", utf8_to_native("me@example.org"));
        const ScopedEnvVar committer("GIT_COMMITTER_NAME", utf8_to_native("Me"));
        const ScopedEnvVar committer_mail("GIT_COMMITTER_EMAIL", utf8_to_native("me@example.org"));

        const std::string tool = "'" + path_to_utf8(tool_program()) + "'";
        const std::string remote = "'" + path_to_utf8(root.path() / "notes.git") + "'";
        const std::string desktop = "'" + path_to_utf8(root.path() / "desktop") + "'";
        // Each step's commits an hour apart, the last an hour ago, so that
        // the history's order is the README's and within --deleted's 30 days.
        const auto now = std::chrono::system_clock::now();
        const auto dated = [&](int hours_ago) {
            const auto when = std::chrono::duration_cast<std::chrono::seconds>(
                (now - std::chrono::hours(hours_ago)).time_since_epoch());
            const std::string date = "'" + std::to_string(when.count()) + " +0000'";
            return "GIT_COMMITTER_DATE=" + date + " GIT_AUTHOR_DATE=" + date + " ";
        };
        const auto quiet_sync = [&](const std::string& dir, int hours_ago) {
            shell_ok(dated(hours_ago) + tool + " sync -C " + dir + " >/dev/null");
        };

        struct Step {
            std::string command;
            std::function<void()> before;
            int hours_ago = 1;  // the date of the commits it makes
        };
        const std::vector<Step> steps{
            {"qel-sync conflicts -C ~/notes",
             [&] {
                 shell_ok("git init -q --bare -b main " + remote + " && git clone -q " + remote +
                          " " + desktop + " 2>/dev/null && cd " + desktop +
                          " && printf '## Monday\\n- call the bank\\n- pay rent\\n' > journal.md"
                          " && printf 'old plan\\n' > old-plan.md");
                 quiet_sync(desktop, 7);
                 shell_ok("git clone -q " + remote + " ~/notes");
                 shell_ok("printf '## Monday\\n- call the bank\\n- pay rent (done)\\n' > " +
                          desktop + "/journal.md");
                 quiet_sync(desktop, 6);
                 shell_ok(
                     "printf '## Monday\\n- call the bank\\n- pay rent on Tuesday\\n' > "
                     "~/notes/journal.md");
                 quiet_sync("~/notes", 5);
             }},
            {"qel-sync conflicts -C ~/notes --json", {}},
            {"qel-sync resolve -C ~/notes journal.md --keep both --no-sync", {}},
            {"qel-sync resolve -C ~/notes --undo journal.md --no-sync", {}},
            {"qel-sync resolve -C ~/notes journal.md --keep both", {}, 4},
            {"qel-sync history -C ~/notes journal.md", {}},
            {"qel-sync restore -C ~/notes journal.md --version 2 --no-sync", {}},
            {"qel-sync history -C ~/notes --deleted",
             [&] {
                 // Deleted, and synced with the journal's restored version.
                 shell_ok("rm ~/notes/old-plan.md");
                 quiet_sync("~/notes", 3);
             }},
            {"qel-sync restore -C ~/notes old-plan.md", {}, 2},
        };

        const std::vector<Example> examples = section_examples();
        std::vector<std::string> commands;
        for (const Example& example : examples) {
            commands.push_back(example.command);
        }
        std::vector<std::string> expected_commands;
        for (const Step& step : steps) {
            expected_commands.push_back(step.command);
        }
        ASSERT_EQ(commands, expected_commands);

        const std::string host = file_name_safe_host(host_name());
        for (std::size_t i = 0; i < examples.size(); ++i) {
            const Example& example = examples[i];
            SCOPED_TRACE(example.command);
            if (steps[i].before) {
                steps[i].before();
            }
            const ChildOutput run =
                shell(dated(steps[i].hours_ago) + tool + example.command.substr(8));
            EXPECT_EQ(masked(run.out + run.err, home, host),
                      masked(joined(example.output), home, host));
            const bool conflicts_open = i < 2;
            if (example.command.starts_with("qel-sync conflicts")) {
                EXPECT_EQ(run.exit_code, conflicts_open ? 1u : 0u);
            } else {
                EXPECT_EQ(run.exit_code, 0u) << run.err;
            }
        }
        // Settled on both machines: nothing open, the desktop has the note back.
        shell_ok(tool + " sync -C " + desktop + " >/dev/null");
        for (const std::string& dir : {std::string("~/notes"), desktop}) {
            const ChildOutput open = shell(tool + " conflicts -C " + dir);
            EXPECT_EQ(open.exit_code, 0u) << dir;
            EXPECT_EQ(open.out, "No open conflicts.\n") << dir;
        }
        EXPECT_EQ(read_bytes(root.path() / "desktop" / "old-plan.md"), "old plan\n");
    });
}

}  // namespace
}  // namespace qel::testing
