// An editor saving a file every few dozen milliseconds while
// `qel-sync pull --restore-local-changes` runs in a loop and another machine
// pushes to origin every 0.7 s: every save must end in the file (or, where
// the pull had to set the changes aside, in a stash entry). A save made
// while the changes were stashed and reset away is what gets lost; the
// minute-long figure against `git pull --rebase --autostash` is
// bench/editor_vs_pull.sh.
//
// Linux lane only, as the other tests of real processes racing each other.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/fixture_test.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "sync_fixtures/temp_dir.hpp"
#include "tool_test_support.hpp"

namespace qel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kRacing = 15s;

// Reads the file as it is on disk, adds a line and writes it back whole, as
// an editor that reloads a changed file does. Returns the lines it added.
std::vector<std::string> edit_until(const fs::path& file,
                                    std::chrono::steady_clock::time_point until) {
    std::mt19937 random(4242);
    std::uniform_int_distribution<int> pause_ms(30, 80);
    std::vector<std::string> saved;
    for (int n = 0; std::chrono::steady_clock::now() < until; ++n) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
        std::string text;
        {
            std::ifstream in(file, std::ios::binary);
            std::ostringstream all;
            all << in.rdbuf();
            text = all.str();
        }
        const std::string line = "save " + std::to_string(n);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text << line << '\n';
        saved.push_back(line);
    }
    return saved;
}

std::set<std::string> lines_in(const std::string& text) {
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.insert(line);
    }
    return lines;
}

TEST(EditorDuringPull, NoSaveIsLostToPullsThatRestoreLocalChanges) {
    run_fixture_test([] {
        UniqueTempDir root("qel-editor-pull-");
        const fs::path origin = root.path() / "origin.git";
        const fs::path seeder = root.path() / "seeder";
        const fs::path clone = root.path() / "clone";
        const fs::path home = root.path() / "home";
        fs::create_directories(home);
        init_bare_remote(origin);
        clone_repo(origin, seeder);
        const std::string branch = current_branch(seeder);
        commit_file(seeder, "notes.txt", "start\n", "notes");
        commit_file(seeder, "remote.txt", "start\n", "remote");
        git_ok(seeder, {"push", "-q", "origin", branch});
        clone_repo(origin, clone);

        const auto until = std::chrono::steady_clock::now() + kRacing;
        std::atomic<bool> stop{false};
        std::vector<std::string> saved;
        int pushes = 0;
        int pulls = 0;
        {
            std::jthread editor([&] { saved = edit_until(clone / "notes.txt", until); });
            std::jthread other_machine([&] {
                for (int i = 0; std::chrono::steady_clock::now() < until; ++i) {
                    std::this_thread::sleep_for(700ms);
                    commit_file(seeder, "remote.txt", "remote " + std::to_string(i) + "\n",
                                "remote " + std::to_string(i));
                    git_ok(seeder, {"push", "-q", "origin", branch});
                    ++pushes;
                }
                stop = true;
            });
            while (!stop) {
                run_tool({"pull", "-C", clone.string(), branch, "--restore-local-changes", "--home",
                          home.string()});
                ++pulls;
            }
        }
        const ChildOutput last = run_tool({"pull", "-C", clone.string(), branch,
                                           "--restore-local-changes", "--home", home.string()});
        EXPECT_EQ(last.exit_code, 0u) << last.err;
        EXPECT_EQ(git_stdout(clone, {"rev-parse", "HEAD"}),
                  git_stdout(origin, {"rev-parse", branch}));
        EXPECT_GT(pushes, 5) << "origin hardly moved: the race was not run";
        EXPECT_GT(saved.size(), 50u) << "the editor hardly saved: the race was not run";

        std::string kept = read_bytes(clone / "notes.txt");
        for (const std::string& entry :
             lines_of(git_stdout(clone, {"stash", "list", "--format=%H"}))) {
            kept += git_output(clone, {"show", entry + ":notes.txt"}).out;
        }
        const std::set<std::string> present = lines_in(kept);
        std::vector<std::string> lost;
        for (const std::string& line : saved) {
            if (!present.contains(line)) {
                lost.push_back(line);
            }
        }
        EXPECT_TRUE(lost.empty()) << lost.size() << " of " << saved.size() << " saves lost over "
                                  << pulls << " pulls, the first: " << lost.front();
    });
}

}  // namespace
}  // namespace qel::testing
