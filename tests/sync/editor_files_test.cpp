// Which names are editor and system files, against a hand-written table:
// the names the programs write, and people's own names near them.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qel_sync/sync/editor_files.hpp>

namespace qel {
namespace {

TEST(EditorFiles, TheNamesEditorsAndSystemsLeaveBesideANote) {
    for (const char* path : {
             ".notes.md.swp", ".notes.md.swo", ".notes.md.swa", "notes.md.swp", "notes.md.swo",
             "a/b/.notes.md.swp", "notes.md~", "notes.md.~12~", ".notes.md.un~", "#notes.md#",
             "sub/#notes.md#", ".#notes.md", "notes.md.save", "notes.md.save.2",
             ".notes.md.kate-swp", "notes.md.kate-swp", ".swp.notes.md", ".goutputstream-ABC123",
             "notes.md___jb_tmp___", "notes.md___jb_old___", "notes.md___jb_bak___",
             ".~lock.report.odt#", "~$report.docx", "~$ook1.xlsx", "~WRL0001.tmp", "~wrl0003.TMP",
             "~WRD0000.tmp", ".DS_Store", ".ds_store", "._notes.md", "Thumbs.db", "THUMBS.DB",
             "x/thumbs.db", "ehthumbs.db", "desktop.ini", "Desktop.ini", ".Trash-1000/files/a.md",
             "notes/.Trash-1000/info/a.md.trashinfo", ".Trashes/501/a.md",
             // vim's swap file of a buffer without a name.
             ".swp",
             // A conflict copy of a swap file is still one.
             ".notes.md.conflict-laptop-20270104T051741Z.swp",
         }) {
        EXPECT_TRUE(is_editor_or_system_file(path)) << path;
    }
}

TEST(EditorFiles, PeoplesOwnNamesNearThemAreNotOnTheList) {
    for (const char* path : {
             "notes.md", ".notes.md", "logo.swf", "swp", "save.md",
             "notes.save.md", "notes.md.saved", "old~/inside.md", "#notes.md", "notes#",
             "a#b#c/x.md", "report.docx", "~report.docx", "lock.odt#", ".~lock.odt",
             "Thumbs.db.md", "my.DS_Store.txt", "desktop.ini.bak.md", "Trash-1000/a.md",
             ".Trash-1000", ".Trashes", ".directory", ".vscode/settings.json",
             ".obsidian/workspace.json", ".idea/workspace.xml", "project.sublime-workspace",
             "project.sublime-project", "~WRL0001.txt", "notes.md___jb_tmp__", "_notes.md",
         }) {
        EXPECT_FALSE(is_editor_or_system_file(path)) << path;
    }
}

TEST(EditorFiles, EachPatternIsOneExcludingGlobPathspecAtAnyDepth) {
    const std::vector<std::string> pathspecs = editor_file_exclude_pathspecs();
    ASSERT_FALSE(pathspecs.empty());
    for (const std::string& pathspec : pathspecs) {
        EXPECT_TRUE(pathspec.starts_with(":(top,exclude,glob,icase)**/")) << pathspec;
    }
    EXPECT_NE(std::find(pathspecs.begin(), pathspecs.end(),
                        ":(top,exclude,glob,icase)**/.Trash-*/**"),
              pathspecs.end());
}

}  // namespace
}  // namespace qel
