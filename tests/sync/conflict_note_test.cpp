// The note of the last sync's conflicts that status reads: every kind comes
// back as written, and a note of the earlier form (pairs, no kinds) still
// reads, as edits on both sides.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sync/conflict_note.hpp"
#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/temp_dir.hpp"

namespace qel {
namespace {

using Kind = SyncConflict::Kind;

TEST(ConflictNote, EveryKindReadsBackAsWritten) {
    const testing::UniqueTempDir dir("qel-note-");
    const std::vector<SyncConflict> conflicts = {
        {"a.md", "a.conflict-x-20270104T000000Z.md", Kind::EditedOnBothSides},
        {"b.md", "b.conflict-x-20270104T000000Z.md", Kind::AddedOnBothSides},
        {"link", "link.conflict-x-20270104T000000Z", Kind::LinkAndFile},
        {"plan", "plan.conflict-x-20270104T000000Z", Kind::FileAndFolder},
        {"theirs.md", "ours.md", Kind::RenamedToTwoNames},
        {"c.md", "", Kind::DeletedHereChangedThere},
        {"d.md", "", Kind::ChangedHereDeletedThere},
        {"papers/e.md", "", Kind::MovedWithRenamedFolder},
    };
    write_conflict_note(dir.path(), conflicts);
    EXPECT_EQ(read_conflict_note(dir.path()), conflicts);
    write_conflict_note(dir.path(), {});
    EXPECT_EQ(read_conflict_note(dir.path()), std::vector<SyncConflict>{});
}

TEST(ConflictNote, ANoteWithoutKindsReadsAsEditsOnBothSides) {
    const testing::UniqueTempDir dir("qel-note-");
    testing::write_bytes(dir.path() / "qel-sync-conflicts",
                         std::string("a.md\0a.conflict-x.md\0b.md\0\0", 28));
    EXPECT_EQ(read_conflict_note(dir.path()),
              (std::vector<SyncConflict>{{"a.md", "a.conflict-x.md", Kind::EditedOnBothSides},
                                         {"b.md", "", Kind::EditedOnBothSides}}));
}

}  // namespace
}  // namespace qel
