// Open conflicts and their resolution on real repositories: two clones of
// one origin, a real conflicting sync of every kind of copy (text, binary,
// a link, a file against a folder), then each way of settling one and its
// undo, checked against hand-written contents; and the settled result
// synced to the other machine.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qel_sync/sync/conflicts.hpp>
#include <qel_sync/sync/sync_branch.hpp>

#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "sync_git_repos.hpp"

namespace qel {
namespace {

namespace fs = std::filesystem;
using testing::git_ok;
using testing::git_stdout;
using testing::read_bytes;
using testing::write_bytes;

constexpr Duration kLimit = Duration::from_secs(60);

// Whether the links of the test's conflicts are seen on disk. On the Windows
// lane git is the Linux git the lane relays to, and its links point at
// paths that do not exist: Wine follows them and finds nothing there. A
// real Windows git writes a link as a plain file holding its target (unless
// core.symlinks is set), which is found like any file; Wine cannot show
// that, so there the link's conflict is left out of the expectations.
#ifdef _WIN32
constexpr bool kLinksSeen = false;
#else
constexpr bool kLinksSeen = true;
#endif

// Commits nothing: stages `path` as a blob of `mode` and has git write it,
// so that a link is made by git.
void put(const fs::path& clone, const std::string& path, const std::string& content,
         const std::string& mode = "100644") {
    const fs::path scratch = clone.parent_path() / (clone.filename().string() + ".blob");
    write_bytes(scratch, content);
    const std::string oid = git_stdout(clone, {"hash-object", "-w", scratch.string()});
    git_ok(clone, {"update-index", "--add", "--cacheinfo", mode + "," + oid + "," + path});
    git_ok(clone, {"checkout", "-q", "--", path});
}

std::string link_target(const fs::path& link) {
    return fs::read_symlink(link).generic_string();
}

std::chrono::sys_seconds now_seconds() {
    return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
}

class OpenConflicts : public testing::SyncBranchGit {
  protected:
    // The laptop's sync leaves one conflict of each kind; the desktop has
    // synced first, so the files keep the desktop's side.
    void make_conflicts() {
        make_clones({"desktop", "laptop"});
        const fs::path desktop = clone("desktop");
        const fs::path laptop = clone("laptop");
        put(desktop, "journal.md", "a\nb\nc\n");
        put(desktop, "title.md", "Title\n=======\nbody\n");
        put(desktop, "photo.bin", std::string("\0\1base", 6));
        put(desktop, "current", "target-base", "120000");
        put(desktop, "plan", "plan\n");
        git_ok(desktop, {"commit", "-q", "-m", "base"});
        ASSERT_TRUE(sync("desktop").result);
        ASSERT_TRUE(sync("laptop").result);

        put(desktop, "journal.md", "a\nb desktop\nc\n");
        put(desktop, "title.md", "Title\n=======\nbody desktop\n");
        put(desktop, "photo.bin", std::string("\0\1desktop", 9));
        put(desktop, "current", "target-desktop", "120000");
        git_ok(desktop, {"rm", "-q", "plan"});
        put(desktop, "plan/step1.md", "step 1\n");
        put(laptop, "journal.md", "a\nb laptop\nc\n");
        put(laptop, "title.md", "Title\n=======\nbody laptop\n");
        put(laptop, "photo.bin", std::string("\0\1laptop", 8));
        put(laptop, "current", "target-laptop", "120000");
        put(laptop, "plan", "plan, edited on the laptop\n");
        ASSERT_TRUE(sync("desktop").result);
        before_ = now_seconds();
        const SyncReport settled = sync("laptop");
        after_ = now_seconds();
        ASSERT_TRUE(settled.result) << to_string(settled.result.error());
        for (const SyncConflict& conflict : settled.conflicts) {
            copies_[conflict.path] = conflict.copy;
        }
        ASSERT_EQ(copies_.size(), 5u);
    }

    fs::path in_laptop(const std::string& path) const { return clone("laptop") / path; }
    const std::string& copy_of(const std::string& path) { return copies_.at(path); }

    std::map<std::string, std::string> copies_;
    std::chrono::sys_seconds before_;
    std::chrono::sys_seconds after_;
};

TEST_F(OpenConflicts, EveryCopyIsListedOnEveryMachineUntilItIsGone) {
    make_conflicts();
    ASSERT_TRUE(sync("desktop").result);
    ASSERT_TRUE(sync("laptop").result);  // a sync more: the record forgets, the list does not
    for (const char* machine : {"laptop", "desktop"}) {
        SCOPED_TRACE(machine);
        auto open = open_conflicts(clone(machine), kLimit);
        ASSERT_TRUE(open) << open.error();
        std::vector<std::string> paths;
        for (const OpenConflict& conflict : *open) {
            paths.push_back(conflict.path);
            EXPECT_EQ(conflict.copy, copy_of(conflict.path));
            // The copy's name, read by hand: "<stem>.conflict-<host>-<stamp>".
            const std::size_t tag = conflict.copy.find(".conflict-");
            ASSERT_NE(tag, std::string::npos);
            const std::string rest = conflict.copy.substr(tag + 10);
            EXPECT_EQ(rest.substr(0, conflict.host.size() + 1), conflict.host + "-");
            EXPECT_FALSE(conflict.host.empty());
            EXPECT_GE(conflict.written, before_);
            EXPECT_LE(conflict.written, after_);
        }
        std::vector<std::string> expected{"journal.md", "photo.bin", "plan", "title.md"};
        if (kLinksSeen) {
            expected.insert(expected.begin(), "current");
        }
        EXPECT_EQ(paths, expected);
    }
    // Run from a folder below the top, the paths are still the top's.
    fs::create_directories(clone("laptop") / "plan" / "deeper");
    auto below = open_conflicts(clone("laptop") / "plan", kLimit);
    ASSERT_TRUE(below) << below.error();
    EXPECT_EQ(below->size(), kLinksSeen ? 5u : 4u);
}

TEST_F(OpenConflicts, NamesThatOnlyLookLikeCopiesAreNoConflicts) {
    make_clones({"desktop"});
    const fs::path desktop = clone("desktop");
    write_bytes(desktop / "report.conflict-draft.md", "a file of mine\n");
    write_bytes(desktop / "ghost.conflict-laptop-20261216T034512Z.md", "no ghost.md ever\n");
    write_bytes(desktop / "seed.conflict-laptop-20261216T034512Z-2.txt", "made by hand\n");
    auto open = open_conflicts(desktop, kLimit);
    ASSERT_TRUE(open) << open.error();
    ASSERT_EQ(open->size(), 1u);
    EXPECT_EQ(open->front().path, "seed.txt");
    EXPECT_EQ(open->front().copy, "seed.conflict-laptop-20261216T034512Z-2.txt");
    EXPECT_EQ(open->front().host, "laptop");
    using namespace std::chrono;
    EXPECT_EQ(open->front().written,
              sys_days(year{2026} / 12 / 16) + hours(3) + minutes(45) + seconds(12));
}

// What the path must be after a resolution: a file with this content, a
// link to this target, or a folder.
struct Entry {
    enum class Kind { File, Link, Folder } kind;
    std::string content;
};

void expect_entry(const fs::path& path, const Entry& expected) {
    switch (expected.kind) {
        case Entry::Kind::File:
            ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << path;
            EXPECT_EQ(read_bytes(path), expected.content) << path;
            break;
        case Entry::Kind::Link:
            ASSERT_TRUE(fs::is_symlink(fs::symlink_status(path))) << path;
            EXPECT_EQ(link_target(path), expected.content) << path;
            break;
        case Entry::Kind::Folder:
            ASSERT_TRUE(fs::is_directory(fs::symlink_status(path))) << path;
            EXPECT_EQ(read_bytes(path / expected.content), "step 1\n") << path;
            break;
    }
}

TEST_F(OpenConflicts, EachKeepOfEachKindAndItsUndo) {
    make_conflicts();
    using K = Entry::Kind;
    struct Case {
        std::string path;
        Entry origin;               // the file as the sync left it
        Entry laptop;               // the copy
        std::optional<Entry> both;  // nothing: refused
    };
    const std::vector<Case> table = {
        {"journal.md",
         {K::File, "a\nb desktop\nc\n"},
         {K::File, "a\nb laptop\nc\n"},
         // git's union over the common version "a\nb\nc\n": the file's
         // changed line, then the copy's; the common lines once.
         Entry{K::File, "a\nb desktop\nb laptop\nc\n"}},
        {"photo.bin",
         {K::File, std::string("\0\1desktop", 9)},
         {K::File, std::string("\0\1laptop", 8)},
         std::nullopt},
        {"current", {K::Link, "target-desktop"}, {K::Link, "target-laptop"}, std::nullopt},
        {"plan", {K::Folder, "step1.md"}, {K::File, "plan, edited on the laptop\n"}, std::nullopt},
    };
    for (const Case& c : table) {
        if (c.origin.kind == K::Link && !kLinksSeen) {
            continue;
        }
        SCOPED_TRACE(c.path);
        const std::string copy = copy_of(c.path);
        for (const ConflictKeep keep :
             {ConflictKeep::File, ConflictKeep::Copy, ConflictKeep::Both}) {
            SCOPED_TRACE(static_cast<int>(keep));
            const std::optional<Entry> expected = keep == ConflictKeep::File   ? c.origin
                                                  : keep == ConflictKeep::Copy ? c.laptop
                                                                               : c.both;
            auto done = resolve_conflict(clone("laptop"), c.path, keep, kLimit);
            if (!expected) {
                ASSERT_FALSE(done) << "keeping both sides of a " << c.path << " is refused";
                EXPECT_NE(done.error().find("--keep file"), std::string::npos) << done.error();
                expect_entry(in_laptop(c.path), c.origin);
                expect_entry(in_laptop(copy), c.laptop);
                continue;
            }
            ASSERT_TRUE(done) << done.error();
            EXPECT_EQ(*done, (Resolution{c.path, copy}));
            expect_entry(in_laptop(c.path), *expected);
            EXPECT_FALSE(fs::exists(fs::symlink_status(in_laptop(copy)))) << "the copy is removed";

            // Undo by the copy's name, as it was listed.
            auto undone = undo_resolution(clone("laptop"), copy, kLimit);
            ASSERT_TRUE(undone) << undone.error();
            expect_entry(in_laptop(c.path), c.origin);
            expect_entry(in_laptop(copy), c.laptop);
        }
    }
    EXPECT_FALSE(undo_resolution(clone("laptop"), "journal.md", kLimit))
        << "an undone resolution is undone once";
}

TEST_F(OpenConflicts, AResolutionReachesTheOtherMachineAndClosesItThere) {
    make_conflicts();
    ASSERT_TRUE(sync("desktop").result);
    for (const auto& [path, keep] :
         std::vector<std::pair<std::string, ConflictKeep>>{{"journal.md", ConflictKeep::Both},
                                                           {"photo.bin", ConflictKeep::Copy},
                                                           {"current", ConflictKeep::Copy},
                                                           {"plan", ConflictKeep::Copy},
                                                           {"title.md", ConflictKeep::File}}) {
        if (path == "current" && !kLinksSeen) {
            continue;
        }
        auto done = resolve_conflict(clone("laptop"), path, keep, kLimit);
        ASSERT_TRUE(done) << path << ": " << done.error();
    }
    ASSERT_TRUE(sync("laptop").result);
    ASSERT_TRUE(sync("desktop").result);
    for (const char* machine : {"laptop", "desktop"}) {
        SCOPED_TRACE(machine);
        auto open = open_conflicts(clone(machine), kLimit);
        ASSERT_TRUE(open) << open.error();
        // (Under Wine the link's copy, left alone, is not seen either.)
        EXPECT_TRUE(open->empty());
        const fs::path top = clone(machine);
        EXPECT_EQ(read_bytes(top / "journal.md"), "a\nb desktop\nb laptop\nc\n");
        EXPECT_EQ(read_bytes(top / "photo.bin"), std::string("\0\1laptop", 8));
        if (kLinksSeen) {
            EXPECT_EQ(link_target(top / "current"), "target-laptop");
        }
        EXPECT_EQ(read_bytes(top / "plan"), "plan, edited on the laptop\n");
        EXPECT_EQ(read_bytes(top / "title.md"), "Title\n=======\nbody desktop\n");
    }
}

TEST_F(OpenConflicts, WithoutACommonVersionBothKeepsTheFileThenTheCopysNewLines) {
    make_clones({"desktop"});
    const fs::path desktop = clone("desktop");
    write_bytes(desktop / "seed.txt", "seed\nshared\nmine");
    write_bytes(desktop / "seed.conflict-laptop-20261216T034512Z.txt",
                "theirs first\nseed\nshared\ntheirs last\n");
    auto done = resolve_conflict(desktop, "seed.txt", ConflictKeep::Both, kLimit);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read_bytes(desktop / "seed.txt"), "seed\nshared\nmine\ntheirs first\ntheirs last\n");
}

TEST_F(OpenConflicts, TheEditorGetsMarkersAndMustRemoveThemAll) {
    make_conflicts();
    const std::string copy = copy_of("journal.md");
    std::string seen;
    std::vector<std::string> sides;
    auto done = resolve_conflict_in_editor(
        clone("laptop"), "journal.md",
        [&](const MergeFiles& files) -> Result<void, std::string> {
            const fs::path& file = files.merged;
            seen = read_bytes(file);
            sides = {read_bytes(files.base), read_bytes(files.file_side),
                     read_bytes(files.copy_side)};
            write_bytes(file, "a\nb, merged by hand\nc\n");
            return {};
        },
        kLimit);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(seen,
              "a\n<<<<<<< journal.md (origin's side)\nb desktop\n=======\nb laptop\n>>>>>>> " +
                  copy + " (" + copy.substr(17, copy.size() - 17 - 20) + "'s side)\nc\n");
    // A merge program gets the three versions on their own, as git
    // mergetool gives them.
    EXPECT_EQ(sides,
              (std::vector<std::string>{"a\nb\nc\n", "a\nb desktop\nc\n", "a\nb laptop\nc\n"}));
    EXPECT_EQ(read_bytes(in_laptop("journal.md")), "a\nb, merged by hand\nc\n");
    EXPECT_FALSE(fs::exists(in_laptop(copy)));

    // A heading's underline both sides held is no marker.
    auto heading = resolve_conflict_in_editor(
        clone("laptop"), "title.md",
        [](const MergeFiles& files) -> Result<void, std::string> {
            const fs::path& file = files.merged;
            write_bytes(file, "Title\n=======\nbody, merged\n");
            return {};
        },
        kLimit);
    ASSERT_TRUE(heading) << heading.error();
    EXPECT_EQ(read_bytes(in_laptop("title.md")), "Title\n=======\nbody, merged\n");
}

TEST_F(OpenConflicts, AMarkerLeftOrAFailedEditorChangesNothing) {
    make_conflicts();
    const std::string copy = copy_of("journal.md");
    struct Case {
        const char* name;
        EditFile edit;
        const char* words;
    };
    const std::vector<Case> table = {
        {"a marker left",
         [](const MergeFiles& files) -> Result<void, std::string> {
             const fs::path& file = files.merged;
             write_bytes(file, read_bytes(file) + "more\n");
             return {};
         },
         "conflict marker"},
        {"only the middle marker left",
         [](const MergeFiles& files) -> Result<void, std::string> {
             const fs::path& file = files.merged;
             write_bytes(file, "a\n=======\nc\n");
             return {};
         },
         "\"=======\""},
        {"the editor failed",
         [](const MergeFiles& files) -> Result<void, std::string> {
             const fs::path& file = files.merged;
             write_bytes(file, "half done\n");
             return unexpected(std::string("the editor 'vi' ended with exit code 1"));
         },
         "exit code 1"},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        auto done = resolve_conflict_in_editor(clone("laptop"), "journal.md", c.edit, kLimit);
        ASSERT_FALSE(done);
        EXPECT_NE(done.error().find(c.words), std::string::npos) << done.error();
        EXPECT_EQ(read_bytes(in_laptop("journal.md")), "a\nb desktop\nc\n");
        EXPECT_EQ(read_bytes(in_laptop(copy)), "a\nb laptop\nc\n");
    }
    EXPECT_FALSE(undo_resolution(clone("laptop"), "journal.md", kLimit))
        << "a refused resolution leaves nothing to undo";
    for (const std::string path : {"photo.bin", "current", "plan"}) {
        if (path == "current" && !kLinksSeen) {
            continue;
        }
        bool ran = false;
        auto done = resolve_conflict_in_editor(
            clone("laptop"), path,
            [&](const MergeFiles&) -> Result<void, std::string> {
                ran = true;
                return {};
            },
            kLimit);
        EXPECT_FALSE(done) << path;
        EXPECT_FALSE(ran) << "no editor for " << path;
    }
}

TEST_F(OpenConflicts, AFileWithTwoCopiesNeedsTheCopyNamed) {
    make_clones({"desktop"});
    const fs::path desktop = clone("desktop");
    write_bytes(desktop / "seed.conflict-laptop-20261216T034512Z.txt", "one\n");
    write_bytes(desktop / "seed.conflict-laptop-20261216T034512Z-2.txt", "two\n");
    auto refused = resolve_conflict(desktop, "seed.txt", ConflictKeep::Copy, kLimit);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("seed.conflict-laptop-20261216T034512Z-2.txt"),
              std::string::npos)
        << refused.error();
    auto done = resolve_conflict(desktop, "seed.conflict-laptop-20261216T034512Z-2.txt",
                                 ConflictKeep::Copy, kLimit);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(read_bytes(desktop / "seed.txt"), "two\n");
    EXPECT_FALSE(resolve_conflict(desktop, "other.txt", ConflictKeep::File, kLimit));
}

}  // namespace
}  // namespace qel
