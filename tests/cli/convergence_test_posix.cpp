// Three machines on one remote, each running `qel-sync watch --push --every
// 1s` while a writer appends uniquely numbered lines to the same journal and
// creates, renames and deletes files of its own, for a minute. Afterwards
// (one quiet round of syncs) every line any writer wrote is in every clone's
// files (in the file or a conflict copy), all clones are at one commit,
// origin's branch only ever moved forward (its reflog), and no race was
// recorded as a failure.
//
// Linux lane only (a minute of three watches and three writers is what it
// takes to show races; under the sanitizers and Wine it would only be
// slower, not different).

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "background_process.hpp"
#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/fixture_test.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "sync_fixtures/temp_dir.hpp"
#include "tool_test_support.hpp"

namespace qel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kWriting = 60s;
constexpr int kClones = 3;

struct Writer {
    fs::path clone;
    int id = 0;
    std::set<std::string> lines;               // every line this writer wrote that must stay
    std::map<std::string, std::string> files;  // its own files, by name, with their line
};

void append(const fs::path& file, const std::string& line) {
    std::ofstream out(file, std::ios::app | std::ios::binary);
    out << line << '\n';
}

// One writer's minute: mostly lines appended to the shared journal, now
// and then a file of its own created, renamed or deleted.
void write_for(Writer& writer, std::chrono::steady_clock::time_point until) {
    std::mt19937 random(static_cast<unsigned>(writer.id) * 7919u + 17u);
    std::uniform_int_distribution<int> pause_ms(150, 600);
    std::uniform_int_distribution<int> what(0, 9);
    for (int n = 0; std::chrono::steady_clock::now() < until; ++n) {
        const std::string tag =
            "writer " + std::to_string(writer.id) + " line " + std::to_string(n);
        const int choice = what(random);
        if (choice < 6 || writer.files.empty()) {
            append(writer.clone / "journal.md", tag);
            writer.lines.insert(tag);
        }
        if (choice == 6 || choice == 9) {
            const std::string name =
                "w" + std::to_string(writer.id) + "-" + std::to_string(n) + ".txt";
            append(writer.clone / name, tag + " (a file)");
            writer.files[name] = tag + " (a file)";
        } else if (choice == 7 && !writer.files.empty()) {
            const auto first = writer.files.begin();
            const std::string renamed = "renamed-" + first->first;
            std::error_code error;
            fs::rename(writer.clone / first->first, writer.clone / renamed, error);
            if (!error) {
                writer.files[renamed] = first->second;
                writer.files.erase(first);
            }
        } else if (choice == 8 && !writer.files.empty()) {
            const auto last = std::prev(writer.files.end());
            std::error_code error;
            if (fs::remove(writer.clone / last->first, error)) {
                writer.files.erase(last);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
    }
}

// Every file of a working copy, ".git" left out, as one text.
std::string all_text(const fs::path& top) {
    std::string text;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator();
         ++it) {
        if (it->path().filename() == ".git") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file()) {
            text += read_bytes(it->path()) + "\n";
        }
    }
    return text;
}

TEST(Convergence, ThreeWatchesWithWritersLoseNoLineAndEndAtOneCommit) {
    run_fixture_test([] {
        UniqueTempDir root("qel-converge-");
        const fs::path origin = root.path() / "origin.git";
        init_bare_remote(origin);
        git_ok(origin, {"config", "core.logAllRefUpdates", "true"});
        std::vector<Writer> writers(kClones);
        for (int i = 0; i < kClones; ++i) {
            writers[i].clone = root.path() / ("clone" + std::to_string(i));
            writers[i].id = i;
            clone_repo(origin, writers[i].clone);
            if (i == 0) {
                commit_file(writers[0].clone, "journal.md", "# journal\n", "seed");
                git_ok(writers[0].clone,
                       {"push", "-q", "origin", current_branch(writers[0].clone)});
            } else {
                git_ok(writers[i].clone,
                       {"pull", "-q", "origin", current_branch(writers[0].clone)});
            }
        }
        const std::string branch = current_branch(writers[0].clone);

        std::vector<std::unique_ptr<BackgroundProcess>> watches;
        for (int i = 0; i < kClones; ++i) {
            const fs::path home = root.path() / ("home" + std::to_string(i));
            fs::create_directories(home);
            watches.push_back(std::make_unique<BackgroundProcess>(
                tool_program(),
                std::vector<std::string>{"watch", "--push", "-C", writers[i].clone.string(),
                                         "--every", "1s", "--home", home.string()},
                root.path() / ("watch" + std::to_string(i) + ".out"),
                root.path() / ("watch" + std::to_string(i) + ".err")));
        }
        const auto until = std::chrono::steady_clock::now() + kWriting;
        {
            std::vector<std::jthread> threads;
            for (Writer& writer : writers) {
                threads.emplace_back([&writer, until] { write_for(writer, until); });
            }
        }
        for (auto& watch : watches) {
            watch->request_stop();
        }
        for (auto& watch : watches) {
            ASSERT_TRUE(watch->wait_for_exit(120s).has_value());
        }

        // The quiet round: each clone syncs until all are at origin's tip.
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < kClones; ++i) {
                const ChildOutput run =
                    run_tool({"sync", "-C", writers[i].clone.string(), "--home",
                              (root.path() / ("home" + std::to_string(i))).string()});
                EXPECT_EQ(run.exit_code, 0u) << run.err;
            }
        }

        const std::string tip = git_stdout(origin, {"rev-parse", branch});
        std::size_t lines = 0;
        for (const Writer& writer : writers) {
            EXPECT_EQ(git_stdout(writer.clone, {"rev-parse", "HEAD"}), tip) << writer.clone;
            EXPECT_EQ(git_stdout(writer.clone, {"status", "--porcelain", "--untracked-files=all"}),
                      "")
                << writer.clone;
        }
        for (int i = 0; i < kClones; ++i) {
            const std::string text = all_text(writers[i].clone);
            for (const Writer& writer : writers) {
                for (const std::string& line : writer.lines) {
                    EXPECT_NE(text.find(line + "\n"), std::string::npos)
                        << line << " is not in clone " << i;
                }
                for (const auto& [name, line] : writer.files) {
                    EXPECT_NE(text.find(line + "\n"), std::string::npos)
                        << name << " is not in clone " << i;
                }
            }
            // One clone's record per home: no failure counted for a race.
            const std::string record =
                read_bytes(root.path() / ("home" + std::to_string(i)) / "settings.json");
            EXPECT_NE(record.find("\"consecutive_failures\": 0"), std::string::npos) << record;
        }
        for (const Writer& writer : writers) {
            lines += writer.lines.size();
        }
        EXPECT_GT(lines, 100u) << "the writers wrote too little to show anything";

        // Origin's branch only moved forward: each logged value descends
        // from the one before it.
        const std::string reflog =
            git_stdout(origin, {"reflog", "show", "--format=%H", "refs/heads/" + branch});
        std::vector<std::string> values;
        for (std::size_t at = 0; at < reflog.size();) {
            const std::size_t end = reflog.find('\n', at);
            values.push_back(reflog.substr(at, end - at));
            at = end == std::string::npos ? reflog.size() : end + 1;
        }
        // Enough pushes that the clones raced each other; how many depends
        // on the machine's load, so the bound is only a sanity check.
        EXPECT_GT(values.size(), 3u) << "origin's branch hardly moved";
        for (std::size_t i = 0; i + 1 < values.size(); ++i) {
            EXPECT_TRUE(
                git_output(origin, {"merge-base", "--is-ancestor", values[i + 1], values[i]})
                    .success())
                << values[i + 1] << " -> " << values[i] << " was a forced update";
        }
    });
}

}  // namespace
}  // namespace qel::testing
