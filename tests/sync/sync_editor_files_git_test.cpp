// Editor and system files on real repositories: the swap, lock, auto-save
// and backup files editors leave beside a note, and the folder metadata of
// Finder and Explorer, never reach origin, while a note of a near name
// does; one already tracked keeps syncing; `qel-sync.syncEditorFiles` turns
// the list off; vim open on two machines leaves no conflict copy.
//
// Runs on the Windows lane too (git through the stand-in), where the
// Windows names matter most: "~$report.docx", "Thumbs.db", "desktop.ini".
// Wine's file system is the Unix one underneath, so a name Windows itself
// refuses would pass here; none of the names below is one.

#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include <qel_sync/sync/sync_branch.hpp>

#include "sync/commit_selection.hpp"
#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "sync_git_repos.hpp"

namespace qel {
namespace {

namespace fs = std::filesystem;
using testing::git_ok;
using testing::git_output;
using testing::git_stdout;
using testing::write_bytes;

using SyncEditorFiles = testing::SyncBranchGit;

// What each program leaves beside "notes.md" (or in its folder), by its own
// documentation; see editor_files.cpp.
const std::vector<std::string> kLitter = {
    ".notes.md.swp",                        // vim, neovim; nano's lock
    ".notes.md.swo",                        // vim's second swap file
    "notes.md.swp",                         // vim on Windows: no dot
    "notes/.todo.md.swp",                   // in a folder
    ".notes.md.conflict-laptop-20270104T051741Z.swp",  // a copy of a swap file
    "notes.md~",                            // vim, emacs, gedit, nano backup
    "notes.md.~3~",                         // emacs numbered backup
    ".notes.md.un~",                        // vim undo file
    "#notes.md#",                           // emacs auto-save
    "notes.md.save",                        // nano emergency save
    "notes.md.save.1",                      // ... when the first is taken
    ".notes.md.kate-swp",                   // Kate, KWrite
    ".swp.notes.md",                        // older Kate
    ".goutputstream-Q3ZKX2",                // gedit (GIO) temporary file
    "notes.md___jb_tmp___",                 // JetBrains safe write
    "notes.md___jb_old___",
    ".~lock.report.odt#",                   // LibreOffice lock
    "~$report.docx",                        // Microsoft Office owner file
    "~WRL0001.tmp",                         // Word temporary file
    ".DS_Store",                            // Finder
    "notes/._notes.md",                     // AppleDouble
    "Thumbs.db",                            // Explorer
    "notes/THUMBS.DB",                      // ... from a FAT volume
    "ehthumbs.db",
    "desktop.ini",
    ".Trash-1000/files/old.md",             // freedesktop trash on a volume
    ".Trash-1000/info/old.md.trashinfo",
};

// Names near the list's that are people's own files and must sync.
const std::vector<std::string> kNotes = {
    "notes.md",   "logo.swf",      "old~/inside.md", "saved.md",   "notes.save.md",
    "desktop.md", "report.docx",   ".notes.md",      "Trash-1000", ".directory",
    "a#b.md",     "project.sublime-workspace",
};

void write_file(const fs::path& top, const std::string& path, const std::string& text) {
    fs::create_directories((top / path).parent_path());
    write_bytes(top / path, text);
}

std::set<std::string> tree_of(const fs::path& repo, const std::string& commit) {
    std::set<std::string> paths;
    const std::string listing = git_output(repo, {"ls-tree", "-r", "-z", "--name-only", commit}).out;
    std::size_t at = 0;
    while (at < listing.size()) {
        const std::size_t end = listing.find('\0', at);
        paths.insert(listing.substr(at, end - at));
        at = end == std::string::npos ? listing.size() : end + 1;
    }
    return paths;
}

// Emacs's lock: a symbolic link naming user, host and process, or where
// the file system has no links, a regular file holding the same.
void write_emacs_lock(const fs::path& top, const std::string& name) {
    std::error_code error;
    fs::create_symlink("me@laptop.4242:1767500000", top / name, error);
    if (error) {
        write_bytes(top / name, "me@laptop.4242:1767500000");
    }
}

TEST_F(SyncEditorFiles, EditorAndSystemFilesStayHomeWhileNotesOfNearNamesSync) {
    make_clones({"laptop"});
    for (const std::string& path : kLitter) {
        write_file(clone("laptop"), path, "litter\n");
    }
    write_emacs_lock(clone("laptop"), ".#notes.md");
    for (const std::string& path : kNotes) {
        write_file(clone("laptop"), path, "a note\n");
    }

    const SyncReport report = sync("laptop");
    ASSERT_TRUE(report.result) << to_string(report.result.error());
    // Left out without a word: a swap file is nothing a person must hear of.
    EXPECT_EQ(report.left_out, std::vector<SyncLeftOut>{});
    EXPECT_EQ(report.committed_files, kNotes.size());
    const std::set<std::string> on_origin = tree_of(origin(), branch_);
    for (const std::string& path : kLitter) {
        EXPECT_FALSE(on_origin.contains(path)) << path;
        EXPECT_TRUE(fs::exists(clone("laptop") / path)) << path << " must stay where it was";
    }
    EXPECT_FALSE(on_origin.contains(".#notes.md"));
    for (const std::string& path : kNotes) {
        EXPECT_TRUE(on_origin.contains(path)) << path;
    }

    // Nothing but litter changed: no commit, no push.
    write_file(clone("laptop"), ".notes.md.swp", "vim wrote more\n");
    const std::string tip = origin_tip();
    const SyncReport again = sync("laptop");
    ASSERT_TRUE(again.result) << to_string(again.result.error());
    EXPECT_FALSE(again.local_commit.has_value());
    EXPECT_EQ(origin_tip(), tip);
}

// The add leaves out by name what appears after the status: each name of
// the list, put in place between the two, stays unstaged, and each near
// name is staged. This is the pathspec the sync's add gets.
TEST_F(SyncEditorFiles, TheAddLeavesOutEditorFilesMadeAfterTheStatus) {
    make_clones({"laptop"});
    for (const std::string& path : kLitter) {
        write_file(clone("laptop"), path, "litter\n");
    }
    for (const std::string& path : kNotes) {
        write_file(clone("laptop"), path, "a note\n");
    }
    // Given as a file inside .git, where the add does not look.
    const fs::path pathspec = clone("laptop") / ".git" / "add-pathspec";
    write_bytes(pathspec, pathspec_without({}, {}, true));
    git_ok(clone("laptop"), {"add", "--all", "--pathspec-from-file=.git/add-pathspec",
                             "--pathspec-file-nul"});
    const std::set<std::string> staged = [&] {
        std::set<std::string> paths;
        const std::string listing =
            git_output(clone("laptop"), {"diff", "--cached", "--name-only", "-z"}).out;
        std::size_t at = 0;
        while (at < listing.size()) {
            const std::size_t end = listing.find('\0', at);
            paths.insert(listing.substr(at, end - at));
            at = end == std::string::npos ? listing.size() : end + 1;
        }
        return paths;
    }();
    for (const std::string& path : kLitter) {
        EXPECT_FALSE(staged.contains(path)) << path;
    }
    for (const std::string& path : kNotes) {
        EXPECT_TRUE(staged.contains(path)) << path;
    }
}

TEST_F(SyncEditorFiles, AFileOfSuchANameThatIsTrackedKeepsSyncing) {
    make_clones({"laptop"});
    write_bytes(clone("laptop") / "settings.ini~", "kept on purpose\n");
    git_ok(clone("laptop"), {"add", "settings.ini~"});
    git_ok(clone("laptop"), {"commit", "-q", "-m", "keep the backup"});
    git_ok(clone("laptop"), {"push", "-q", "origin", branch_});

    write_bytes(clone("laptop") / "settings.ini~", "edited\n");
    write_bytes(clone("laptop") / ".settings.ini.swp", "vim's\n");
    write_bytes(clone("laptop") / "new.md", "new\n");
    const SyncReport report = sync("laptop");
    ASSERT_TRUE(report.result) << to_string(report.result.error());
    EXPECT_EQ(report.committed_files, 2u);
    EXPECT_EQ(git_stdout(origin(), {"show", branch_ + ":settings.ini~"}), "edited");
    EXPECT_FALSE(tree_of(origin(), branch_).contains(".settings.ini.swp"));

    // Its deletion syncs too.
    fs::remove(clone("laptop") / "settings.ini~");
    ASSERT_TRUE(sync("laptop").result);
    EXPECT_FALSE(tree_of(origin(), branch_).contains("settings.ini~"));
}

TEST_F(SyncEditorFiles, TheSettingSyncsThemLikeAnyOtherFile) {
    make_clones({"laptop"});
    git_ok(clone("laptop"), {"config", "qel-sync.syncEditorFiles", "true"});
    write_bytes(clone("laptop") / "notes.md~", "backup\n");
    write_bytes(clone("laptop") / "Thumbs.db", "cache\n");
    write_bytes(clone("laptop") / "notes.md", "note\n");
    const SyncReport report = sync("laptop");
    ASSERT_TRUE(report.result) << to_string(report.result.error());
    const std::set<std::string> on_origin = tree_of(origin(), branch_);
    EXPECT_TRUE(on_origin.contains("notes.md~"));
    EXPECT_TRUE(on_origin.contains("Thumbs.db"));
    EXPECT_TRUE(on_origin.contains("notes.md"));

    // "false" is the default's value: the list applies again.
    git_ok(clone("laptop"), {"config", "qel-sync.syncEditorFiles", "false"});
    write_bytes(clone("laptop") / ".notes.md.swp", "swap\n");
    write_bytes(clone("laptop") / "notes.md", "note, edited\n");
    ASSERT_TRUE(sync("laptop").result);
    EXPECT_FALSE(tree_of(origin(), branch_).contains(".notes.md.swp"));
}

// vim open on the same note on two machines: each has its own swap file of
// the same name. Neither reaches origin, so neither meets the other's, and
// no conflict copy of a swap file is made.
TEST_F(SyncEditorFiles, VimOpenOnTwoMachinesLeavesNoConflictCopy) {
    make_clones({"laptop", "desktop"});
    write_bytes(clone("laptop") / "notes.md", "the note\n");
    ASSERT_TRUE(sync("laptop").result);
    ASSERT_TRUE(sync("desktop").result);
    write_bytes(clone("laptop") / ".notes.md.swp", "b0VIM laptop's session\n");
    write_bytes(clone("desktop") / ".notes.md.swp", "b0VIM desktop's session\n");
    write_bytes(clone("laptop") / "laptop.md", "from the laptop\n");
    write_bytes(clone("desktop") / "desktop.md", "from the desktop\n");
    for (const std::string name : {"laptop", "desktop", "laptop", "desktop"}) {
        const SyncReport report = sync(name);
        ASSERT_TRUE(report.result) << name << ": " << to_string(report.result.error());
        EXPECT_EQ(report.conflicts, std::vector<SyncConflict>{}) << name;
    }
    for (const std::string name : {"laptop", "desktop"}) {
        for (const auto& entry : fs::directory_iterator(clone(name))) {
            EXPECT_EQ(entry.path().filename().string().find(".conflict-"), std::string::npos)
                << name << ": " << entry.path().filename().string();
        }
        EXPECT_EQ(testing::read_bytes(clone(name) / ".notes.md.swp"),
                  "b0VIM " + name + "'s session\n");
    }
    EXPECT_EQ(tree_of(origin(), branch_),
              (std::set<std::string>{"desktop.md", "laptop.md", "notes.md", "seed.txt"}));
}

}  // namespace
}  // namespace qel
