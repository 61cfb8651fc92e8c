// The --json form of a pull's report, read back with a JSON parser and
// compared with objects written out by hand.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "rounds/pull_json.hpp"

namespace qel::cli {
namespace {

using nlohmann::json;

constexpr const char* kOld = "1111111111111111111111111111111111111111";
constexpr const char* kNew = "2222222222222222222222222222222222222222";

json parsed(const std::string& line) {
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    return json::parse(line);
}

TEST(PullJson, ASuccessCarriesTheCommitsAndTheStashEntry) {
    const PullTarget target{"/srv/notes", "/srv/notes", "main"};
    PullOutcome outcome;
    outcome.succeeded = true;
    outcome.message = "/srv/notes: main up to date at 2222222";
    outcome.old_commit = kOld;
    outcome.new_commit = kNew;
    outcome.stash_commit = "3333333333333333333333333333333333333333";
    const std::string line =
        pull_json_line({"2026-12-15T13:40:00Z", &target, &outcome, std::nullopt,
                        HookOutcome{HookOutcome::Kind::Exited, 0, {}}, std::chrono::seconds(60)});
    EXPECT_EQ(parsed(line), json::parse(R"({
        "time": "2026-12-15T13:40:00Z", "worktree": "/srv/notes", "branch": "main", "ok": true,
        "old": "1111111111111111111111111111111111111111",
        "new": "2222222222222222222222222222222222222222",
        "stashed": "3333333333333333333333333333333333333333", "reason": null,
        "message": "/srv/notes: main up to date at 2222222", "next_retry": null,
        "on_change": {"ok": true, "error": null}, "steps": []})"));
    // The documented order, for readers that keep it.
    EXPECT_EQ(line.rfind(R"({"time":"2026-12-15T13:40:00Z","worktree":"/srv/notes","branch":)", 0),
              0u)
        << line;
}

// A sync (watch --push) adds its conflicts and the paths it left out; a
// pull's line has neither member.
TEST(PullJson, ASyncCarriesItsConflictsAndLeftOutPaths) {
    const PullTarget target{"wt", "wt", "main"};
    PullOutcome outcome;
    outcome.succeeded = true;
    outcome.from_sync = true;
    outcome.message = "main: committed 1 file";
    outcome.conflicts = {{"journal.md", "journal.conflict-laptop-20261216T034512Z.md"},
                         {"notes.md", "", SyncConflict::Kind::ChangedHereDeletedThere}};
    outcome.left_out = {{"scratch", SyncLeftOut::Why::OwnRepository}};
    const std::string line = pull_json_line({"2026-12-15T13:40:00Z", &target, &outcome,
                                             std::nullopt, std::nullopt, std::chrono::seconds(60)});
    EXPECT_EQ(parsed(line), json::parse(R"({
        "time": "2026-12-15T13:40:00Z", "worktree": "wt", "branch": "main", "ok": true,
        "old": null, "new": null, "stashed": null, "reason": null,
        "message": "main: committed 1 file", "next_retry": null, "on_change": null,
        "conflicts": [{"path": "journal.md", "copy": "journal.conflict-laptop-20261216T034512Z.md",
                       "kind": "edited-on-both-sides"},
                      {"path": "notes.md", "copy": null, "kind": "changed-here-deleted-there"}],
        "left_out": ["scratch"], "left_out_count": 1, "steps": []})"));
    outcome.from_sync = false;
    const json pulled =
        parsed(pull_json_line({"2026-12-15T13:40:00Z", &target, &outcome, std::nullopt,
                               std::nullopt, std::chrono::seconds(60)}));
    EXPECT_FALSE(pulled.contains("conflicts"));
    EXPECT_FALSE(pulled.contains("left_out"));
    EXPECT_FALSE(pulled.contains("left_out_count"));
}

// A sync that left out tens of thousands of young files: the object lists
// the first hundred, in order, and counts them all.
TEST(PullJson, ALongLeftOutListIsCutAndCounted) {
    const PullTarget target{"wt", "wt", "main"};
    PullOutcome outcome;
    outcome.succeeded = true;
    outcome.from_sync = true;
    for (int i = 0; i < 20384; ++i) {
        outcome.left_out.push_back({"f" + std::to_string(i), SyncLeftOut::Why::BeingWritten});
    }
    const json object =
        parsed(pull_json_line({"2026-12-15T13:40:00Z", &target, &outcome, std::nullopt,
                               std::nullopt, std::chrono::seconds(60)}));
    ASSERT_EQ(object.at("left_out").size(), 100u);
    EXPECT_EQ(object.at("left_out").front(), "f0");
    EXPECT_EQ(object.at("left_out").back(), "f99");
    EXPECT_EQ(object.at("left_out_count"), 20384);
}

TEST(PullJson, AFailureCarriesTheReasonTheMessageAndTheNextRetry) {
    const PullTarget target{"wt", "wt", "main"};
    PullOutcome outcome;
    outcome.message = "wt: main not pulled: fatal: repository 'x' not found\nsecond line";
    outcome.reason = "remote-404";
    const std::string line =
        pull_json_line({"2026-12-15T13:40:00Z", &target, &outcome, "2026-12-15T13:41:00Z",
                        std::nullopt, std::chrono::seconds(60)});
    EXPECT_EQ(parsed(line), json::parse(R"({
        "time": "2026-12-15T13:40:00Z", "worktree": "wt", "branch": "main", "ok": false,
        "old": null, "new": null, "stashed": null, "reason": "remote-404",
        "message": "wt: main not pulled: fatal: repository 'x' not found\nsecond line",
        "next_retry": "2026-12-15T13:41:00Z", "on_change": null, "steps": []})"));
}

// Each step the library ran, in order, with its time in whole milliseconds,
// named as the README names them.
TEST(PullJson, StepsAreListedInOrderWithTheirMilliseconds) {
    const PullTarget target{"wt", "wt", "main"};
    PullOutcome outcome;
    outcome.succeeded = true;
    outcome.steps = {{PullStep::Checks, std::chrono::milliseconds(2)},
                     {PullStep::Fetch, std::chrono::milliseconds(1234)},
                     {PullStep::Merge, std::chrono::milliseconds(0)},
                     {PullStep::Record, std::chrono::milliseconds(7)}};
    const std::string line = pull_json_line({"2026-12-15T13:40:00Z", &target, &outcome,
                                             std::nullopt, std::nullopt, std::chrono::seconds(60)});
    EXPECT_EQ(parsed(line)["steps"], json::parse(R"([{"step": "checks", "ms": 2},
        {"step": "fetch", "ms": 1234}, {"step": "merge", "ms": 0},
        {"step": "record", "ms": 7}])"));
}

TEST(PullJson, NamesThatAreNotTextStayExactAndControlCharactersStayEscaped) {
    const PullTarget target{"/tmp/caf\xe9", "/tmp/caf\xe9\n\x1b[2J", "feat\x01ure"};
    PullOutcome outcome;
    outcome.succeeded = true;
    outcome.message = "bad \xff byte";
    const std::string line =
        pull_json_line({"2026-12-15T13:40:00Z", &target, &outcome, std::nullopt,
                        HookOutcome{HookOutcome::Kind::TimedOut, 0, {}}, std::chrono::seconds(90)});
    EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    EXPECT_EQ(line.find('\x01'), std::string::npos) << line;
    EXPECT_EQ(parsed(line), json::parse(R"({
        "time": "2026-12-15T13:40:00Z",
        "worktree": "/tmp/caf\ufffd\n\u001b[2J", "worktree_hex": "2f746d702f636166e90a1b5b324a",
        "branch": "feat\u0001ure", "ok": true,
        "old": null, "new": null, "stashed": null, "reason": null,
        "message": "bad \ufffd byte", "next_retry": null,
        "on_change": {"ok": false, "error": "did not finish within 90s and was ended"},
        "steps": []})"));
}

}  // namespace
}  // namespace qel::cli
