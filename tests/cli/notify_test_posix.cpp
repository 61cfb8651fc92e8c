// What a watch tells a person, end to end: a real session bus started here,
// a stand-in notification server on it, real git, and the built tool as a
// background watch. A conflict made by a sync of two clones, a push that
// origin's pre-receive hook declines, origin away, changes that wait: what
// reaches the desktop, once and only once, and what the on-event command
// gets.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "background_process.hpp"
#include "push_watched.hpp"
#include "session_bus_posix.hpp"
#include "sync_fixtures/env_var.hpp"
#include "sync_fixtures/fixture_test.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "sync_fixtures/native_text.hpp"
#include "sync_fixtures/temporary_home.hpp"
#include "tool_test_support.hpp"

namespace qel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ToolNotify : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!git_available()) {
            GTEST_SKIP() << "git cannot be run here (not on PATH)";
        }
    }
};

// The conflict copies in `dir`, by name, as a directory listing shows them.
std::vector<std::string> conflict_copies_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("seed.conflict-") && name.ends_with(".txt")) {
            names.push_back(name);
        }
    }
    return names;
}

// The worktree changes seed.txt, which origin changed too: the first sync
// of the watch keeps origin's side and makes a conflict copy of this one
// (saved a while ago, so that no --settle holds it back).
void conflicting_change(const BehindRepos& repos) {
    const fs::path file = repos.worktree() / "seed.txt";
    write_bytes(file, "this machine's words\n");
    fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
}

// Origin's pre-receive hook declines every push, in words that differ from
// one push to the next (its process id, as a server's request id would).
void declining_origin(const BehindRepos& repos) {
    const fs::path hook = repos.remote() / "hooks" / "pre-receive";
    write_bytes(hook,
                "#!/bin/sh\necho \"pushes are closed for the audit (request $$)\" >&2\nexit 1\n");
    fs::permissions(hook, fs::perms::owner_all, fs::perm_options::add);
    write_bytes(repos.worktree() / "note.md", "to be pushed\n");
}

// Origin is a path that is not there now, like a share not mounted.
void origin_away(const BehindRepos& repos) {
    fs::rename(repos.remote(), repos.root() / "remote-away.git");
    write_bytes(repos.worktree() / "note.md", "to be pushed\n");
}

// Asks the watch for one more round and waits for its report line.
void one_more_round(const PushWatched& run, bool on_error) {
    const std::size_t before = on_error ? run.err_lines() : run.out_lines();
    const ChildOutput asked = run_tool({"sync-now"});
    ASSERT_EQ(asked.exit_code, 0u) << asked.err;
    ASSERT_TRUE(wait_until([&] { return (on_error ? run.err_lines() : run.out_lines()) > before; }))
        << read_bytes(run.err);
}

struct BusAndServer {
    SessionBus bus;
    NotificationServer server{bus.address()};
    ScopedEnvVar address{"DBUS_SESSION_BUS_ADDRESS", utf8_to_native(bus.address())};
};

TEST_F(ToolNotify, AConflictCopyIsToldOnceNamingItAndNotAgainByLaterRoundsOrARestart) {
    run_fixture_test([] {
        BusAndServer desktop;
        PushWatched run({}, "1h", "1s", conflicting_change);
        ASSERT_TRUE(wait_until([&] { return !desktop.server.received().empty(); }))
            << read_bytes(run.err);
        const std::vector<std::string> copies = conflict_copies_in(run.repos.worktree());
        ASSERT_EQ(copies.size(), 1u);
        std::vector<ReceivedNotice> got = desktop.server.received();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].app, "qel-sync");
        EXPECT_NE(got[0].body.find("'" + copies[0] + "'"), std::string::npos) << got[0].body;
        EXPECT_NE(got[0].body.find("'seed.txt'"), std::string::npos) << got[0].body;

        // The copy is still there at the next round's end.
        one_more_round(run, false);
        const fs::path home = run.home.home();
        const std::vector<std::string> args{
            "watch", "--push", "-C", run.repos.worktree_arg(), "--every", "1h", "--settle", "1s"};
        run.stop_and_expect_clean_exit();
        EXPECT_EQ(desktop.server.received().size(), 1u);
        EXPECT_TRUE(fs::exists(home / "notified.json"));

        // A watch started again on the same home remembers it.
        const fs::path out = run.repos.root() / "again.out";
        const fs::path err = run.repos.root() / "again.err";
        BackgroundProcess again(tool_program(), args, out, err);
        ASSERT_TRUE(wait_until([&] { return lines_of(read_bytes(out)).size() >= 1; }))
            << read_bytes(err);
        again.request_stop();
        ASSERT_TRUE(again.wait_for_exit(kPatience).has_value());
        EXPECT_EQ(desktop.server.received().size(), 1u);
        EXPECT_EQ(read_bytes(err), "");
    });
}

// A conflict another machine's sync left, arriving with a pull: a watch
// without --push finds it too, and the notice names that machine, whose
// side the copy holds.
TEST_F(ToolNotify, ACopyFromAnotherMachineIsToldByAPullWatchNamingThatMachine) {
    run_fixture_test([] {
        BusAndServer desktop;
        const TemporaryHome home;
        const BehindRepos repos;
        const std::string copy = "seed.conflict-laptop-20261216T034512Z.txt";
        commit_file(repos.seeder(), copy, "the laptop's words\n", "sync from laptop");
        git_ok(repos.seeder(), {"push", "-q", "origin", repos.branch()});
        const fs::path out = repos.root() / "watch.out";
        const fs::path err = repos.root() / "watch.err";
        BackgroundProcess watch(tool_program(),
                                {"watch", "-C", repos.worktree_arg(), "--every", "1h"}, out, err);
        ASSERT_TRUE(wait_until([&] { return !desktop.server.received().empty(); }))
            << read_bytes(err);
        watch.request_stop();
        ASSERT_EQ(watch.wait_for_exit(kPatience), std::optional<std::uint32_t>(0u))
            << read_bytes(err);
        ASSERT_TRUE(fs::exists(repos.worktree() / copy));
        const std::vector<ReceivedNotice> got = desktop.server.received();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].summary, "Notes changed in two places");
        EXPECT_NE(got[0].body.find("'" + copy + "'"), std::string::npos) << got[0].body;
        EXPECT_NE(got[0].body.find("laptop's version of 'seed.txt'"), std::string::npos)
            << got[0].body;
        EXPECT_EQ(read_bytes(err), "");
    });
}

// A watch started before the person's session (a service at boot) has no
// bus to tell; once the session's bus is there, it tells them.
TEST_F(ToolNotify, ABusThatAppearsAfterTheWatchStartedIsTold) {
    run_fixture_test([] {
        const UniqueTempDir session("qel-session-");
        const fs::path socket = session.path() / "bus";
        const ScopedEnvVar address("DBUS_SESSION_BUS_ADDRESS",
                                   utf8_to_native("unix:path=" + socket.string()));
        PushWatched run({}, "1h", "1s");
        run.wait_started();

        const SessionBus bus(socket);
        const NotificationServer server(bus.address());
        const std::string copy = "seed.conflict-laptop-20261216T034512Z.txt";
        commit_file(run.repos.seeder(), copy, "the laptop's words\n", "sync from laptop");
        git_ok(run.repos.seeder(), {"push", "-q", "origin", run.repos.branch()});
        one_more_round(run, false);
        ASSERT_TRUE(wait_until([&] { return !server.received().empty(); })) << read_bytes(run.err);
        run.stop_and_expect_clean_exit();
        const std::vector<ReceivedNotice> got = server.received();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_NE(got[0].body.find("'" + copy + "'"), std::string::npos) << got[0].body;
    });
}

TEST_F(ToolNotify, APushOriginsHookDeclinesIsToldOnceAndNotForEachRetry) {
    run_fixture_test([] {
        BusAndServer desktop;
        PushWatched run({}, "1h", "1s", declining_origin);
        ASSERT_TRUE(wait_until([&] { return !desktop.server.received().empty(); }))
            << read_bytes(run.err);
        const std::vector<ReceivedNotice> got = desktop.server.received();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_NE(got[0].body.find("declined"), std::string::npos) << got[0].body;
        // A retry meets the same refusal.
        one_more_round(run, true);
        run.stop_and_expect_clean_exit();
        EXPECT_EQ(desktop.server.received().size(), 1u);
        EXPECT_EQ(lines_of(read_bytes(run.err)).size(), 2u) << read_bytes(run.err);
    });
}

// A watch that gives up (--max-failures) tells the person why before it
// ends: nobody else will.
TEST_F(ToolNotify, AWatchThatGivesUpTellsWhyFirst) {
    run_fixture_test([] {
        BusAndServer desktop;
        PushWatched run({"--max-failures", "1"}, "1h", "1s", declining_origin);
        ASSERT_EQ(run.watch->wait_for_exit(kPatience), std::optional<std::uint32_t>(1u))
            << read_bytes(run.err);
        run.watch.reset();
        const std::vector<ReceivedNotice> got = desktop.server.received();
        ASSERT_EQ(got.size(), 1u) << read_bytes(run.err);
        EXPECT_EQ(got[0].summary, "Notes are not being kept in step");
    });
}

TEST_F(ToolNotify, OriginAwayIsNoReasonToDisturbAnyone) {
    run_fixture_test([] {
        BusAndServer desktop;
        PushWatched run({}, "1h", "1s", origin_away);
        ASSERT_TRUE(wait_until([&] { return run.err_lines() >= 1; }));
        one_more_round(run, true);
        run.stop_and_expect_clean_exit();
        EXPECT_EQ(desktop.server.received().size(), 0u) << read_bytes(run.err);
        EXPECT_NE(read_bytes(run.err).find("not synced"), std::string::npos) << read_bytes(run.err);
    });
}

TEST_F(ToolNotify, NoNotifyKeepsTheDesktopQuiet) {
    run_fixture_test([] {
        BusAndServer desktop;
        PushWatched run({"--no-notify"}, "1h", "1s", conflicting_change);
        run.wait_started();
        run.stop_and_expect_clean_exit();
        ASSERT_EQ(conflict_copies_in(run.repos.worktree()).size(), 1u) << read_bytes(run.out);
        EXPECT_EQ(desktop.server.received().size(), 0u);
        EXPECT_EQ(desktop.server.calls(), std::vector<std::string>{});
    });
}

// Changes that cannot reach origin are told once they waited
// --notify-pending-after, and only once however often the watch asks origin.
TEST_F(ToolNotify, ChangesThatWaitTooLongAreToldOnce) {
    run_fixture_test([] {
        BusAndServer desktop;
        PushWatched run({"--notify-pending-after", "1s"}, "1s", "1s", origin_away);
        ASSERT_TRUE(wait_until([&] { return !desktop.server.received().empty(); }))
            << read_bytes(run.err);
        // Several more looks at origin, each a wake of the watch.
        std::this_thread::sleep_for(3500ms);
        run.stop_and_expect_clean_exit();
        const std::vector<ReceivedNotice> got = desktop.server.received();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].summary, "Changes have not been sent");
    });
}

// The on-event command: the event in its environment and as JSON on its
// standard input; no session bus at all, and nothing said about it.
TEST_F(ToolNotify, OnEventGetsTheEventInItsEnvironmentAndAsJsonOnItsInput) {
    run_fixture_test([] {
        const ScopedEnvVar no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        const UniqueTempDir seen("qel-event-");
        PushWatched run({"--on-event", "sh", "--on-event-arg=-c", "--on-event-arg",
                         "printf '%s|%s|%s|%s' \"$QEL_SYNC_EVENT\" \"$QEL_SYNC_EVENT_FILE\" "
                         "\"$QEL_SYNC_EVENT_DETAIL\" \"$QEL_SYNC_BRANCH\" > \"$0/env.txt\"; "
                         "cat > \"$0/input.json\"",
                         "--on-event-arg", seen.path().string()},
                        "1h", "1s", conflicting_change);
        ASSERT_TRUE(wait_until([&] {
            return fs::exists(seen.path() / "env.txt") && fs::exists(seen.path() / "input.json") &&
                   !read_bytes(seen.path() / "input.json").empty();
        })) << read_bytes(run.err);
        run.stop_and_expect_clean_exit();
        const std::vector<std::string> copies = conflict_copies_in(run.repos.worktree());
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(read_bytes(seen.path() / "env.txt"),
                  "conflict|" + copies[0] + "|seed.txt|" + run.repos.branch());
        const std::string input = read_bytes(seen.path() / "input.json");
        ASSERT_TRUE(input.ends_with("}\n")) << input;
        const nlohmann::json event = nlohmann::json::parse(input);
        EXPECT_EQ(event["event"], "conflict");
        EXPECT_EQ(event["file"], copies[0]);
        EXPECT_EQ(event["detail"], "seed.txt");
        EXPECT_EQ(event["branch"], run.repos.branch());
        EXPECT_EQ(fs::path(event["worktree"].get<std::string>()),
                  fs::absolute(run.repos.worktree()));
        EXPECT_TRUE(event["time"].is_string());
        EXPECT_EQ(read_bytes(run.err), "");
    });
}

// The README's example of what --on-event reads is what it reads, for the
// same conflict: a copy another machine's sync left, arriving with a pull.
// The working copy, the branch and the time are this test's own.
TEST_F(ToolNotify, TheReadmesEventIsWhatOnEventReads) {
    run_fixture_test([] {
        const ScopedEnvVar no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        std::ifstream readme(QEL_README);
        ASSERT_TRUE(readme) << "cannot read " QEL_README;
        std::optional<nlohmann::json> shown;
        bool inside = false;
        for (std::string line; std::getline(readme, line);) {
            if (line.starts_with("## ")) {
                inside = line == "## When a person is needed";
            } else if (inside && line.starts_with("    {")) {
                shown = nlohmann::json::parse(line.substr(4));
            }
        }
        ASSERT_TRUE(shown.has_value()) << "no JSON example in the README's section";

        const TemporaryHome home;
        const BehindRepos repos;
        const std::string file = (*shown)["detail"].get<std::string>();
        const std::string copy = (*shown)["file"].get<std::string>();
        commit_file(repos.seeder(), file, "origin's words\n", "a note");
        commit_file(repos.seeder(), copy, "the laptop's words\n", "sync from laptop");
        git_ok(repos.seeder(), {"push", "-q", "origin", repos.branch()});
        const UniqueTempDir seen("qel-event-");
        const fs::path input = seen.path() / "input.json";
        const fs::path out = repos.root() / "watch.out";
        const fs::path err = repos.root() / "watch.err";
        BackgroundProcess watch(
            tool_program(),
            {"watch", "-C", repos.worktree_arg(), "--every", "1h", "--on-event", "sh",
             "--on-event-arg=-c", "--on-event-arg", "cat > \"$0.part\" && mv \"$0.part\" \"$0\"",
             "--on-event-arg", input.string()},
            out, err);
        ASSERT_TRUE(wait_until([&] { return fs::exists(input); })) << read_bytes(err);
        watch.request_stop();
        ASSERT_EQ(watch.wait_for_exit(kPatience), std::optional<std::uint32_t>(0u))
            << read_bytes(err);
        const std::string text = read_bytes(input);
        ASSERT_TRUE(text.ends_with("}\n")) << text;
        ASSERT_EQ(text.find('\n'), text.size() - 1) << text;
        nlohmann::json expected = *shown;
        expected["worktree"] = fs::absolute(repos.worktree()).string();
        expected["branch"] = repos.branch();
        const nlohmann::json got = nlohmann::json::parse(text);
        ASSERT_TRUE(got["time"].is_string()) << text;
        EXPECT_TRUE(std::regex_match(got["time"].get<std::string>(),
                                     std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
            << text;
        expected["time"] = got["time"];
        EXPECT_EQ(got, expected);
        EXPECT_EQ(read_bytes(err), "");
    });
}

}  // namespace
}  // namespace qel::testing
