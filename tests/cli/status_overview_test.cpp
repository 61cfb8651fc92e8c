// `status --all` and `status` outside any working copy: one line for each
// working copy the watches listed, real clones in real states (in step,
// changes waiting, a conflict, failing, paused, gone), with the exit code
// a status bar or a script reads and the same as JSON.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "background_process.hpp"
#include "state_home.hpp"
#include "sync_fixtures/env_var.hpp"
#include "sync_fixtures/fixture_test.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "tool_test_support.hpp"

namespace qel::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kPatience = 60s;

std::string text_of(const fs::path& path) {
    return native_to_utf8_lossy(path.native());
}

// A pull's line: on standard output, or for a failure on standard error.
bool wait_for_a_line(const fs::path& out, const fs::path& err, BackgroundProcess& process) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    const auto printed = [&] {
        return !lines_of(read_bytes(out)).empty() || !lines_of(read_bytes(err)).empty();
    };
    while (std::chrono::steady_clock::now() < deadline) {
        if (printed() || process.wait_for_exit(0ms)) {
            return printed();
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// A watch of `dir` with its own home, which lists it; it runs until the
// object goes.
class Watch {
  public:
    Watch(const fs::path& dir, const fs::path& home)
        : process_(tool_program(),
                   {"watch", "-C", text_of(dir), "--every", "10m", "--home", text_of(home)},
                   home.parent_path() / (home.filename().string() + ".out"),
                   home.parent_path() / (home.filename().string() + ".err")),
          out_(home.parent_path() / (home.filename().string() + ".out")) {
        if (!wait_for_a_line(out_, home.parent_path() / (home.filename().string() + ".err"),
                             process_)) {
            ADD_FAILURE() << "the watch of " << text_of(dir) << " printed nothing";
        }
    }
    ~Watch() { stop(); }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    void stop() {
        process_.request_stop();
        EXPECT_TRUE(process_.wait_for_exit(kPatience).has_value());
    }
    std::uint32_t pid() const { return process_.pid(); }

  private:
    BackgroundProcess process_;
    fs::path out_;
};

// A line's columns: they are set apart by two spaces or more.
std::vector<std::string> columns_of(const std::string& line) {
    static const std::regex gap(" {2,}");
    return {std::sregex_token_iterator(line.begin(), line.end(), gap, -1),
            std::sregex_token_iterator()};
}

std::vector<std::vector<std::string>> table_of(const std::string& out) {
    std::vector<std::vector<std::string>> table;
    for (const std::string& line : lines_of(out)) {
        table.push_back(columns_of(line));
    }
    return table;
}

// Ages vary: "12 s ago" and "in 9 min" become "<ago>" and "in <ahead>".
std::string masked(const std::string& text) {
    static const std::regex ago(R"((\d+ (s|min|h|d) )+ago|\bnow\b)");
    static const std::regex ahead(R"(in (\d+ (s|min|h|d))( \d+ (s|min|h|d))*)");
    return std::regex_replace(std::regex_replace(text, ago, "<ago>"), ahead, "in <ahead>");
}

Json working_copy_in(const Json& document, const fs::path& dir) {
    for (const Json& entry : document.at("working_copies")) {
        if (entry.at("working_copy") == text_of(dir)) {
            return entry;
        }
    }
    ADD_FAILURE() << text_of(dir) << " is not listed: " << document.dump();
    return Json::object();
}

fs::path state_file_of(const fs::path& dir) {
    return dir / ".git" / "qel-sync-state.json";
}

class ToolStatusOverview : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!git_available()) {
            GTEST_SKIP() << "git cannot be run here (not on PATH, or a Windows build under Wine)";
        }
    }
};

TEST_F(ToolStatusOverview, EveryListedWorkingCopyOnOneLineWithTheExitCodeOfTheWorst) {
    run_fixture_test([] {
        const StateHome env;
        // The repositories' root: the clone of the conflict is one commit
        // behind its remote, the others are clones of the same remote.
        const BehindRepos repos;
        const fs::path root = repos.root();
        const fs::path in_step = root / "a-in-step";
        const fs::path waiting = root / "b-waiting";
        const fs::path conflict = repos.worktree();
        const fs::path failing = root / "d-failing";
        const fs::path gone = root / "e-gone";
        for (const fs::path& dir : {in_step, waiting, failing, gone}) {
            clone_repo(repos.remote(), dir);
        }

        // Each listed by a watch started by hand, each with a home of its own.
        Watch running(in_step, root / "home-a");
        { const Watch watch(waiting, root / "home-b"); }
        // One change in a file, one committed and not pushed: two waiting.
        write_bytes(waiting / "new.txt", "new\n");
        commit_file(waiting, "seed.txt", "seed v3\n", "not pushed");

        const ChildOutput two = run_tool({"status", "--all"});
        EXPECT_EQ(two.exit_code, 0u) << two.out << two.err;
        const std::vector<std::vector<std::string>> expected_first{
            {text_of(in_step), "in step", "last sync <ago>", "next check in <ahead>"},
            {text_of(waiting), "2 changes waiting", "last sync <ago>", "no watch running"}};
        EXPECT_EQ(table_of(masked(two.out)), expected_first) << two.out;

        // A conflict: the remote moved on while this clone edited the same
        // file.
        { const Watch watch(conflict, root / "home-c"); }
        commit_file(repos.seeder(), "seed.txt", "seed from the seeder\n", "seeder edit");
        git_ok(repos.seeder(), {"push", "origin", repos.branch()});
        write_bytes(conflict / "seed.txt", "seed, edited here\n");
        ASSERT_EQ(run_tool({"sync", "-C", text_of(conflict)}).exit_code, 0u);

        // Failing: its remote is gone.
        git_ok(failing, {"remote", "set-url", "origin", text_of(root / "no-such-remote.git")});
        { const Watch watch(failing, root / "home-d"); }
        // Gone: listed, then moved away (git leaves read-only files a Windows
        // remove would be refused).
        { const Watch watch(gone, root / "home-e"); }
        fs::rename(gone, root / "e-moved");

        const ChildOutput five = run_tool({"status", "--all"});
        EXPECT_EQ(five.exit_code, 1u) << five.out << five.err;
        const std::vector<std::vector<std::string>> table = table_of(masked(five.out));
        ASSERT_EQ(table.size(), 5u) << five.out;
        EXPECT_EQ(table[1], (std::vector<std::string>{text_of(waiting), "2 changes waiting",
                                                      "last sync <ago>", "no watch running"}));
        EXPECT_EQ(table[2], (std::vector<std::string>{text_of(failing), "failing since <ago>",
                                                      "never synced", "no watch running"}));
        EXPECT_EQ(table[3], (std::vector<std::string>{text_of(gone),
                                                      "missing: no working copy there any more"}));
        EXPECT_EQ(table[4], (std::vector<std::string>{text_of(conflict), "1 conflict",
                                                      "last sync <ago>", "no watch running"}));
        // Standard error says how to take the missing one off the list.
        EXPECT_EQ(five.err, "qel-sync: to take it off the list: qel-sync status --forget " +
                                text_of(gone) + "\n");

        // The same as JSON, and nothing else on standard output.
        const ChildOutput json = run_tool({"status", "--all", "--json"});
        EXPECT_EQ(json.exit_code, 1u) << json.err;
        const Json document = Json::parse(json.out, nullptr, false);
        ASSERT_TRUE(document.is_object()) << json.out;
        EXPECT_EQ(document.at("needs_person"), true);
        ASSERT_EQ(document.at("working_copies").size(), 5u);
        const Json a = working_copy_in(document, in_step);
        EXPECT_EQ(a.at("condition"), "in-step");
        EXPECT_EQ(a.at("needs_person"), false);
        EXPECT_EQ(a.at("home"), text_of(root / "home-a"));
        EXPECT_EQ(a.at("watch"), (Json{{"running", true}, {"pid", running.pid()}}));
        EXPECT_TRUE(a.at("next_check").is_string());
        EXPECT_EQ(a.at("last_success"),
                  Json::parse(read_bytes(state_file_of(in_step)))["last_success"]["time"]);
        const Json b = working_copy_in(document, waiting);
        EXPECT_EQ(b.at("condition"), "changes-waiting");
        EXPECT_EQ(b.at("changes_waiting"), 2);
        EXPECT_EQ(b.at("needs_person"), false);
        EXPECT_EQ(b.at("next_check"), nullptr);
        const Json c = working_copy_in(document, conflict);
        EXPECT_EQ(c.at("condition"), "conflicts");
        EXPECT_EQ(c.at("open_conflicts"), 1);
        EXPECT_EQ(c.at("needs_person"), true);
        const Json d = working_copy_in(document, failing);
        EXPECT_EQ(d.at("condition"), "failing");
        EXPECT_EQ(d.at("last_success"), nullptr);
        // The first failure of a run is when the failing began.
        const Json failed_state = Json::parse(read_bytes(state_file_of(failing)));
        EXPECT_EQ(failed_state["failing_since"], failed_state["last_attempt"]["time"]);
        EXPECT_EQ(d.at("failing_since"), failed_state["last_attempt"]["time"]);
        const Json e = working_copy_in(document, gone);
        EXPECT_EQ(e.at("condition"), "missing");
        EXPECT_EQ(e.at("needs_person"), true);
        EXPECT_EQ(e.at("home"), text_of(root / "home-e"));

        // Outside any working copy, with no -C and no home: the same list;
        // inside one, that one's record as before.
        {
            const ScopedEnvVar no_home("QEL_HOME", std::nullopt);
            const fs::path before = fs::current_path();
            fs::current_path(env.home.dir());
            const ChildOutput outside = run_tool({"status"});
            const ChildOutput outside_json = run_tool({"status", "--json"});
            fs::current_path(in_step);
            const ChildOutput inside = run_tool({"status"});
            fs::current_path(before);
            EXPECT_EQ(outside.exit_code, 1u);
            EXPECT_EQ(table_of(masked(outside.out)), table) << outside.out;
            EXPECT_EQ(Json::parse(outside_json.out, nullptr, false).at("working_copies").size(), 5u)
                << outside_json.out;
            EXPECT_EQ(inside.exit_code, 0u) << inside.err;
            EXPECT_EQ(lines_of(inside.out).at(0),
                      "record:               " + text_of(root / "home-a" / "settings.json"))
                << inside.out;
        }

        // A later failure keeps when the failing began; a state written
        // before that was kept knows only its last failed attempt.
        Json earlier = failed_state;
        earlier.erase("failing_since");
        earlier["last_attempt"]["time"] = "2027-01-01T00:00:00Z";
        write_bytes(state_file_of(failing), earlier.dump());
        ASSERT_EQ(run_tool({"sync", "-C", text_of(failing)}).exit_code, 1u);
        const Json again = Json::parse(run_tool({"status", "--all", "--json"}).out, nullptr, false);
        EXPECT_EQ(working_copy_in(again, failing).at("failing_since"), "2027-01-01T00:00:00Z");

        // Paused: no next check, and no person needed for it.
        ASSERT_EQ(run_tool({"pause", "--home", text_of(root / "home-a")}).exit_code, 0u);
        const Json paused =
            Json::parse(run_tool({"status", "--all", "--json"}).out, nullptr, false);
        EXPECT_EQ(working_copy_in(paused, in_step).at("condition"), "paused");
        EXPECT_EQ(working_copy_in(paused, in_step).at("needs_person"), false);
        EXPECT_EQ(working_copy_in(paused, in_step).at("next_check"), nullptr);
        ASSERT_EQ(run_tool({"resume", "--home", text_of(root / "home-a")}).exit_code, 0u);
        running.stop();

        // Forgotten: off the list, once.
        const ChildOutput forget = run_tool({"status", "--forget", text_of(gone)});
        EXPECT_EQ(forget.exit_code, 0u) << forget.err;
        const Json after = Json::parse(run_tool({"status", "--all", "--json"}).out, nullptr, false);
        EXPECT_EQ(after.at("working_copies").size(), 4u);
        for (const Json& entry : after.at("working_copies")) {
            EXPECT_NE(entry.at("working_copy"), text_of(gone));
        }
        const ChildOutput again_forget = run_tool({"status", "--forget", text_of(gone)});
        EXPECT_EQ(again_forget.exit_code, 1u);
        EXPECT_EQ(again_forget.err,
                  "qel-sync: " + text_of(gone) + " is not in the list of watched working copies\n");
    });
}

// Neither needs git (so they run under Wine too): an empty list, and a
// listed working copy that is gone, the list written as a watch writes it.
TEST(ToolStatusOverviewWithoutGit, NothingListedSaysSoAndAMissingOneNeedsAPerson) {
    run_fixture_test([] {
        const StateHome env;
        const ChildOutput empty = run_tool({"status", "--all"});
        EXPECT_EQ(empty.exit_code, 0u);
        EXPECT_EQ(empty.out,
                  "No working copy is listed: each watch lists the one it syncs; "
                  "`qel-sync status -C <dir>` shows one.\n");
        const ChildOutput empty_json = run_tool({"status", "--all", "--json"});
        EXPECT_EQ(empty_json.exit_code, 0u);
        EXPECT_EQ(Json::parse(empty_json.out, nullptr, false),
                  (Json{{"needs_person", false}, {"working_copies", Json::array()}}));

        const fs::path gone = env.home.dir() / "gone";
        fs::create_directories(env.state / "qel-sync");
        write_bytes(env.state / "qel-sync" / "working-copies",
                    Json::array({{{"worktree", text_of(gone)},
                                  {"home", text_of(env.home.dir() / "home-gone")}}})
                        .dump());
        const ChildOutput missing = run_tool({"status", "--all"});
        EXPECT_EQ(missing.exit_code, 1u);
        EXPECT_EQ(missing.out, text_of(gone) + "  missing: no working copy there any more\n");
        const ChildOutput json = run_tool({"status", "--all", "--json"});
        EXPECT_EQ(json.exit_code, 1u);
        EXPECT_EQ(json.err, "");
        const Json entry = working_copy_in(Json::parse(json.out, nullptr, false), gone);
        EXPECT_EQ(entry.at("condition"), "missing");
        EXPECT_EQ(entry.at("home"), text_of(env.home.dir() / "home-gone"));
        EXPECT_EQ(run_tool({"status", "--forget", text_of(gone)}).exit_code, 0u);
        EXPECT_EQ(run_tool({"status", "--all"}).exit_code, 0u);
    });
}

TEST_F(ToolStatusOverview, AFailingOneInStepAgainIsExitCodeZero) {
    run_fixture_test([] {
        const StateHome env;
        // A failure that ends: the next success clears it.
        const BehindRepos repos;
        git_ok(repos.worktree(), {"remote", "set-url", "origin", text_of(repos.root() / "none")});
        { const Watch watch(repos.worktree(), repos.root() / "home"); }
        EXPECT_EQ(run_tool({"status", "--all"}).exit_code, 1u);
        EXPECT_TRUE(
            Json::parse(read_bytes(state_file_of(repos.worktree()))).contains("failing_since"));
        git_ok(repos.worktree(), {"remote", "set-url", "origin", text_of(repos.remote())});
        ASSERT_EQ(
            run_tool({"sync", "-C", repos.worktree_arg(), "--home", text_of(repos.root() / "home")})
                .exit_code,
            0u);
        const ChildOutput after = run_tool({"status", "--all", "--json"});
        EXPECT_EQ(after.exit_code, 0u) << after.out;
        const Json entry =
            working_copy_in(Json::parse(after.out, nullptr, false), repos.worktree());
        EXPECT_EQ(entry.at("condition"), "in-step");
        EXPECT_EQ(entry.at("failing_since"), nullptr);
        EXPECT_FALSE(
            Json::parse(read_bytes(state_file_of(repos.worktree()))).contains("failing_since"));
    });
}

}  // namespace
}  // namespace qel::testing
