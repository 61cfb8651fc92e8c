// The README's "Every working copy at a glance" example run on real clones:
// three watched working copies, in step, with changes waiting and after a
// sync that made a conflict copy, each watch with a home of its own; the
// output compared to the README's once ages and the home directory are
// masked. POSIX only: the example is a shell command line.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "background_process.hpp"
#include "readme_run_posix.hpp"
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

// Ages vary, and with them the columns' widths: a run of spaces is one gap.
std::string masked(std::string text, const std::string& home) {
    text = with_readme_home(std::move(text), home);
    static const std::regex ago(R"((\d+ (s|min|h|d) )+ago|\bnow\b)");
    static const std::regex ahead(R"(in \d+ (s|min|h|d)( \d+ (s|min|h|d))*)");
    static const std::regex gap(" {2,}");
    text = std::regex_replace(text, ago, "<ago>");
    text = std::regex_replace(text, ahead, "in <ahead>");
    return std::regex_replace(text, gap, "  ");
}

class StatusAllReadme : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!git_available() || !find_on_path("bash")) {
            GTEST_SKIP() << "needs git and bash";
        }
    }
};

TEST_F(StatusAllReadme, TheExamplePrintsWhatTheReadmeShows) {
    run_fixture_test([] {
        const TemporaryHome lock;
        const UniqueTempDir root("qel-readme-all-");
        const fs::path me = root.path() / "me";
        fs::create_directories(me);
        const std::string home = path_to_utf8(me);
        const ReadmePerson person(me);

        const std::string tool = "'" + path_to_utf8(tool_program()) + "'";
        const std::string top = "'" + path_to_utf8(root.path()) + "'";
        // A remote for each, with one note, and a clone of each in ~.
        for (const char* name : {"notes", "recipes", "work"}) {
            const std::string n = name;
            shell_ok("cd " + top + " && git init -q --bare -b main " + n + ".git && git clone -q " +
                     n + ".git seed-" + n + " 2>/dev/null && cd seed-" + n +
                     " && echo first > list.md && git add list.md && git commit -qm first && "
                     "git push -q origin main && git clone -q " +
                     top + "/" + n + ".git ~/" + n);
        }
        // Work: the remote and this clone change the same line.
        shell_ok("cd " + top +
                 "/seed-work && echo theirs > list.md && git commit -qam theirs && "
                 "git push -q origin main && echo mine > ~/work/list.md");
        shell_ok(tool + " sync -C ~/work --home " + top + "/home-work >/dev/null");

        std::vector<std::unique_ptr<BackgroundProcess>> watches;
        for (const char* name : {"notes", "recipes", "work"}) {
            const std::string n = name;
            const fs::path out = root.path() / (n + ".out");
            watches.push_back(std::make_unique<BackgroundProcess>(
                tool_program(),
                std::vector<std::string>{"watch", "-C", path_to_utf8(me / n), "--every", "10m",
                                         "--home", path_to_utf8(root.path() / ("home-" + n))},
                out, root.path() / (n + ".err")));
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            while (lines_of(read_bytes(out)).empty() &&
                   std::chrono::steady_clock::now() < deadline &&
                   !watches.back()->wait_for_exit(0ms)) {
                std::this_thread::sleep_for(10ms);
            }
            ASSERT_FALSE(lines_of(read_bytes(out)).empty())
                << read_bytes(root.path() / (n + ".err"));
        }
        // Recipes: a new one and an edit, after its watch's pull.
        shell_ok("echo soup > ~/recipes/soup.md && echo second >> ~/recipes/list.md");

        const std::vector<ReadmeExample> examples =
            readme_section_examples("## Every working copy at a glance");
        ASSERT_EQ(examples.size(), 1u);
        ASSERT_EQ(examples[0].command, "qel-sync status --all || echo \"one needs you\"");
        std::string expected;
        for (const std::string& line : examples[0].output) {
            expected += line + "\n";
        }
        const ChildOutput run = shell(tool + examples[0].command.substr(8));
        EXPECT_EQ(masked(run.out + run.err, home), masked(expected, home));
        EXPECT_EQ(run.exit_code, 0u);

        for (const auto& watch : watches) {
            watch->request_stop();
            EXPECT_TRUE(watch->wait_for_exit(60s).has_value());
        }
    });
}

}  // namespace
}  // namespace qel::testing
