// Conflict copy names, against hand-written expectations.

#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "sync/conflict_copy.hpp"

namespace qel {
namespace {

TEST(ConflictCopyName, SortsBesideTheOriginalAndKeepsItsExtension) {
    struct Case {
        const char* path;
        const char* copy;
    };
    const std::set<std::string> none;
    for (const Case& c : {
             Case{"journal.md", "journal.conflict-laptop-20261216T034512Z.md"},
             Case{"notes/2026/journal.md",
                  "notes/2026/journal.conflict-laptop-20261216T034512Z.md"},
             Case{"Makefile", "Makefile.conflict-laptop-20261216T034512Z"},
             Case{".bashrc", ".bashrc.conflict-laptop-20261216T034512Z"},
             Case{".config/.notes.md", ".config/.notes.conflict-laptop-20261216T034512Z.md"},
             Case{"archive.tar.gz", "archive.tar.conflict-laptop-20261216T034512Z.gz"},
             Case{"v1.2/readme", "v1.2/readme.conflict-laptop-20261216T034512Z"},
         }) {
        EXPECT_EQ(
            conflict_copy_path(c.path, "laptop", "20261216T034512Z",
                               [&](std::string_view p) { return none.contains(std::string(p)); }),
            c.copy)
            << c.path;
    }
}

TEST(ConflictCopyName, TakenNamesGetANumber) {
    const std::set<std::string> taken = {"a/b.conflict-h-20261216T034512Z.txt",
                                         "a/b.conflict-h-20261216T034512Z-2.txt"};
    EXPECT_EQ(
        conflict_copy_path("a/b.txt", "h", "20261216T034512Z",
                           [&](std::string_view p) { return taken.contains(std::string(p)); }),
        "a/b.conflict-h-20261216T034512Z-3.txt");
}

// A conflict on a conflict copy: the copy's own tag (and its "-N") goes,
// the new one comes, so that the name holds one tag however many conflicts
// it went through; chains an older version made are undone too. Names that
// only look like a tag keep it.
TEST(ConflictCopyName, ACopyOfACopyHoldsOneTag) {
    struct Case {
        const char* path;
        const char* copy;
    };
    const std::set<std::string> none;
    for (const Case& c : {
             Case{"journal.conflict-desktop-20261215T010203Z.md",
                  "journal.conflict-laptop-20261216T034512Z.md"},
             Case{"journal.conflict-desktop-20261215T010203Z-2.md",
                  "journal.conflict-laptop-20261216T034512Z.md"},
             Case{"journal.conflict-laptop-20261216T034512Z-17.md",
                  "journal.conflict-laptop-20261216T034512Z.md"},
             Case{"notes/journal.conflict-my-host_2-20261215T010203Z.md",
                  "notes/journal.conflict-laptop-20261216T034512Z.md"},
             Case{"Makefile.conflict-desktop-20261215T010203Z",
                  "Makefile.conflict-laptop-20261216T034512Z"},
             Case{"Makefile.conflict-desktop-20261215T010203Z-3",
                  "Makefile.conflict-laptop-20261216T034512Z"},
             Case{".bashrc.conflict-desktop-20261215T010203Z",
                  ".bashrc.conflict-laptop-20261216T034512Z"},
             Case{"archive.tar.conflict-desktop-20261215T010203Z.gz",
                  "archive.tar.conflict-laptop-20261216T034512Z.gz"},
             // The field report's chain, three deep.
             Case{"f.conflict-machine-A-20270104T051741Z.conflict-machine-A-20270104T051741Z"
                  ".conflict-machine-A-20270104T051741Z.md",
                  "f.conflict-laptop-20261216T034512Z.md"},
             Case{"f.conflict-a-20270104T051741Z-2.conflict-b-20270104T051742Z",
                  "f.conflict-laptop-20261216T034512Z"},
             // Not a whole tag: kept as the person named it.
             Case{"plan.conflict-resolution.md",
                  "plan.conflict-resolution.conflict-laptop-20261216T034512Z.md"},
             Case{"a.conflict-h-2026121T034512Z.md",
                  "a.conflict-h-2026121T034512Z.conflict-laptop-20261216T034512Z.md"},
             Case{"a.conflict--20261215T010203Z.md",
                  "a.conflict--20261215T010203Z.conflict-laptop-20261216T034512Z.md"},
             Case{"a.conflict-h-20261215T010203Z-.md",
                  "a.conflict-h-20261215T010203Z-.conflict-laptop-20261216T034512Z.md"},
             Case{".conflict-h-20261215T010203Z",
                  ".conflict-h-20261215T010203Z.conflict-laptop-20261216T034512Z"},
         }) {
        EXPECT_EQ(
            conflict_copy_path(c.path, "laptop", "20261216T034512Z",
                               [&](std::string_view p) { return none.contains(std::string(p)); }),
            c.copy)
            << c.path;
    }
}

// The copy of a copy made in the same second as the copy itself: the name
// is taken (by the copy), so the number rule applies, still with one tag.
TEST(ConflictCopyName, ACopyOfACopyInTheSameSecondGetsANumber) {
    const std::set<std::string> taken = {"b.conflict-h-20261216T034512Z.txt"};
    EXPECT_EQ(
        conflict_copy_path("b.conflict-h-20261216T034512Z.txt", "h", "20261216T034512Z",
                           [&](std::string_view p) { return taken.contains(std::string(p)); }),
        "b.conflict-h-20261216T034512Z-2.txt");
}

TEST(ConflictCopyName, HostNamesAreMadeSafeForEveryFileSystem) {
    EXPECT_EQ(file_name_safe_host("laptop"), "laptop");
    EXPECT_EQ(file_name_safe_host("Anna's MacBook Pro.local"), "Anna-s-MacBook-Pro-local");
    EXPECT_EQ(file_name_safe_host("a/b\\c:d*e?f"), "a-b-c-d-e-f");
    EXPECT_EQ(file_name_safe_host("..."), "unknown");
    EXPECT_EQ(file_name_safe_host(""), "unknown");
    EXPECT_EQ(file_name_safe_host("\xc3\xa9t\xc3\xa9"), "t");
    EXPECT_EQ(file_name_safe_host(std::string(50, 'x')), std::string(40, 'x'));
    EXPECT_EQ(compact_utc_stamp("2026-12-16T03:45:12Z"), "20261216T034512Z");
}

// A copy's name read back: the original it is a copy of, the machine and
// the time; a name without a whole tag is no copy.
TEST(ConflictCopyName, ACopysNameIsReadBack) {
    struct Case {
        const char* path;
        const char* original;  // nullptr: no copy
        const char* host;
        const char* stamp;
    };
    for (const Case& c : {
             Case{"journal.conflict-laptop-20261216T034512Z.md", "journal.md", "laptop",
                  "20261216T034512Z"},
             Case{"notes/2026/journal.conflict-my-host_2-20261216T034512Z-3.md",
                  "notes/2026/journal.md", "my-host_2", "20261216T034512Z"},
             Case{"Makefile.conflict-laptop-20261216T034512Z", "Makefile", "laptop",
                  "20261216T034512Z"},
             Case{"Makefile.conflict-laptop-20261216T034512Z-2", "Makefile", "laptop",
                  "20261216T034512Z"},
             Case{".bashrc.conflict-laptop-20261216T034512Z", ".bashrc", "laptop",
                  "20261216T034512Z"},
             Case{"archive.tar.conflict-a-b-20261216T034512Z.gz", "archive.tar.gz", "a-b",
                  "20261216T034512Z"},
             // An older chain: the newest tag says who and when.
             Case{"f.conflict-a-20270104T051741Z.conflict-b-20270104T051742Z.md", "f.md", "b",
                  "20270104T051742Z"},
             Case{"journal.md", nullptr, nullptr, nullptr},
             Case{"plan.conflict-resolution.md", nullptr, nullptr, nullptr},
             Case{"a.conflict-h-2026121T034512Z.md", nullptr, nullptr, nullptr},
             Case{"a.conflict--20261215T010203Z.md", nullptr, nullptr, nullptr},
             Case{".conflict-h-20261215T010203Z", nullptr, nullptr, nullptr},
             Case{"dir.conflict-h-20261215T010203Z/file.md", nullptr, nullptr, nullptr},
         }) {
        const std::optional<ConflictCopyName> name = read_conflict_copy_path(c.path);
        if (c.original == nullptr) {
            EXPECT_FALSE(name) << c.path;
            continue;
        }
        ASSERT_TRUE(name) << c.path;
        EXPECT_EQ(name->original, c.original) << c.path;
        EXPECT_EQ(name->host, c.host) << c.path;
        EXPECT_EQ(name->stamp, c.stamp) << c.path;
    }
}

}  // namespace
}  // namespace qel
