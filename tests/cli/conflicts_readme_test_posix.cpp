// Every example of the README's "Conflicts and history" run on real clones,
// in order, with its output compared to the README's once times, hashes,
// the home directory and the machines' names are masked: a conflict made by
// a real sync, settled, undone and settled again, a version put back and a
// deleted note restored. POSIX only: the examples are shell command lines.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "readme_run_posix.hpp"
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

// Times, stamps, hashes and ages vary; the README's machines are
// "laptop" and "desktop", the test's both this host.
std::string masked(std::string text, const std::string& home, const std::string& host) {
    text = with_readme_home(std::move(text), home);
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
        const ReadmePerson person(me);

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

        const std::vector<ReadmeExample> examples =
            readme_section_examples("## Conflicts and history");
        std::vector<std::string> commands;
        for (const ReadmeExample& example : examples) {
            commands.push_back(example.command);
        }
        std::vector<std::string> expected_commands;
        for (const Step& step : steps) {
            expected_commands.push_back(step.command);
        }
        ASSERT_EQ(commands, expected_commands);

        const std::string host = file_name_safe_host(host_name());
        for (std::size_t i = 0; i < examples.size(); ++i) {
            const ReadmeExample& example = examples[i];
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
