// The working copy's state file: what is written reads back, a file or a
// member that is not ours reads as missing, and the open conflicts take
// their kind from the conflicts this machine recorded.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qel_sync/sync/conflicts.hpp>
#include <qel_sync/sync/working_copy_state.hpp>

#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/fixture_test.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "sync_fixtures/temp_dir.hpp"

namespace qel {
namespace {

namespace fs = std::filesystem;
using Kind = SyncConflict::Kind;
using testing::git_ok;
using testing::write_bytes;

// A working copy as git lays it out on disk, made without git, so that the
// state file's own reading and writing run wherever the tests do (under
// Wine too, where git does not).
void make_working_copy(const fs::path& top) {
    fs::create_directories(top / ".git" / "objects");
    fs::create_directories(top / ".git" / "refs" / "heads");
    write_bytes(top / ".git" / "HEAD", "ref: refs/heads/main\n");
}

class WorkingCopyStateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing::git_available()) {
            GTEST_SKIP() << "git cannot be run here (not on PATH, or a Windows build under Wine)";
        }
    }
};

WorkingCopyState full_state() {
    WorkingCopyState state;
    state.last_success = WorkingCopySuccess{"2027-01-04T01:02:03Z", "sync", std::string(40, 'a')};
    state.last_attempt =
        WorkingCopyAttempt{"2027-01-04T01:05:00Z", "pull", WorkingCopyAttempt::Outcome::Failed,
                           SyncFailureKind::Network, "timed-out: fetch\n\"quoted\""};
    state.failing_since = "2027-01-04T01:04:00Z";
    state.next_check = "2027-01-04T01:10:00Z";
    state.conflicts = {{"a.md", "a.conflict-h-20270104T010203Z.md", Kind::AddedOnBothSides},
                       {"c.md", "", Kind::ChangedHereDeletedThere}};
    state.left_out = {{"big.bin", SyncLeftOut::Why::TooLarge},
                      {"vendor", SyncLeftOut::Why::OwnRepository}};
    state.watch = WorkingCopyWatch{4242, "/home/me/.local/state/qel-sync/home-me-notes"};
    return state;
}

TEST(WorkingCopyState, WhatIsWrittenReadsBack) {
    testing::run_fixture_test([] {
        const testing::UniqueTempDir dir("qel-state-");
        make_working_copy(dir.path());
        EXPECT_EQ(read_working_copy_state(dir.path()), WorkingCopyState{});
        ASSERT_TRUE(update_working_copy_state(
            dir.path(), [](WorkingCopyState& state) { state = full_state(); }));
        EXPECT_EQ(read_working_copy_state(dir.path()), full_state());
        // From a folder inside it too; and a watch that ends takes its next
        // check along.
        fs::create_directories(dir.path() / "notes");
        note_watch(dir.path() / "notes", std::nullopt);
        WorkingCopyState expected = full_state();
        expected.watch.reset();
        expected.next_check.reset();
        EXPECT_EQ(read_working_copy_state(dir.path()), expected);
    });
}

TEST(WorkingCopyState, WhatIsNotOursReadsAsMissingAndIsReplacedWhole) {
    struct Case {
        std::string text;
        WorkingCopyState expected;
    };
    WorkingCopyState next_only;
    next_only.next_check = "t";
    WorkingCopyState one_left_out;
    one_left_out.left_out = {{"a", SyncLeftOut::Why::BeingWritten}};
    const std::vector<Case> cases = {
        {"", {}},
        {"{", {}},
        {"null", {}},
        {"[{\"next_check\": \"t\"}]", {}},
        {"{\"next_check\": \"t\"} trailing", {}},
        {"{\"next_check\": \"t\", \"last_success\": 5, \"last_attempt\": {\"time\": \"t\", "
         "\"outcome\": \"maybe\"}, \"conflicts\": {\"path\": \"a\"}, \"watch\": {\"pid\": 0}}",
         next_only},
        {"{\"watch\": {\"pid\": -3, \"home\": \"h\"}, \"left_out\": [{\"path\": \"a\", \"why\": "
         "\"being-written\"}, {\"path\": \"b\", \"why\": \"bored\"}, 7, {\"why\": \"too-large\"}]}",
         one_left_out},
    };
    testing::run_fixture_test([&] {
        const testing::UniqueTempDir dir("qel-state-");
        make_working_copy(dir.path());
        const fs::path file = dir.path() / ".git" / "qel-sync-state.json";
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text);
            write_bytes(file, c.text);
            EXPECT_EQ(read_working_copy_state(dir.path()), c.expected);
            note_next_check(dir.path(), "2027-01-04T00:00:00Z");
            WorkingCopyState rewritten = c.expected;
            rewritten.next_check = "2027-01-04T00:00:00Z";
            EXPECT_EQ(read_working_copy_state(dir.path()), rewritten);
        }
    });
}

TEST_F(WorkingCopyStateTest, OpenConflictsTakeTheKindOfTheCopiesThisMachineRecorded) {
    testing::run_fixture_test([] {
        const testing::UniqueTempDir dir("qel-state-");
        const fs::path& top = dir.path();
        git_ok(top, {"init", "-q"});
        const std::vector<std::string> tracked = {
            "a.md",
            "a.conflict-desk-20270104T010203Z.md",
            "e.md",
            "e.conflict-here-20270104T010203Z.md",  // recorded
            "sub/Makefile",
            "sub/Makefile.conflict-desk-20270104T010203Z-2",
        };
        fs::create_directories(top / "sub");
        for (const std::string& name : tracked) {
            write_bytes(top / name, "x\n");
            git_ok(top, {"add", name});
        }
        ASSERT_TRUE(update_working_copy_state(top, [](WorkingCopyState& state) {
            state.conflicts = {
                {"e.md", "e.conflict-here-20270104T010203Z.md", Kind::AddedOnBothSides},
                {"f.md", "f.conflict-here-20270104T010203Z.md", Kind::EditedOnBothSides},
                {"g.md", "", Kind::DeletedHereChangedThere},
            };
        }));

        using namespace std::chrono;
        const sys_seconds stamp = sys_days(2027y / January / 4) + 1h + 2min + 3s;
        const std::vector<OpenConflict> expected = {
            {"a.md", "a.conflict-desk-20270104T010203Z.md", "desk", stamp, std::nullopt},
            {"e.md", "e.conflict-here-20270104T010203Z.md", "here", stamp, Kind::AddedOnBothSides},
            {"sub/Makefile", "sub/Makefile.conflict-desk-20270104T010203Z-2", "desk", stamp,
             std::nullopt},
        };
        for (const fs::path& from : {top, top / "sub"}) {
            auto open = open_conflicts(from, Duration::from_secs(30));
            ASSERT_TRUE(open) << open.error();
            EXPECT_EQ(*open, expected);
        }
        // What the record keeps is left as it is: the copyless conflict and
        // the one whose copy is gone are for status to weigh.
        EXPECT_EQ(read_working_copy_state(top).conflicts.size(), 3u);
    });
}

}  // namespace
}  // namespace qel
