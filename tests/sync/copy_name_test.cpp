// Conflict copy names, against hand-written expectations.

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

}  // namespace
}  // namespace qel
