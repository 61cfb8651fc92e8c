#pragma once

// Editor and system files: the swap, lock, auto-save and backup files that
// editors write beside a file while it is open (vim's ".notes.md.swp",
// emacs's "#notes.md#" and its lock ".#notes.md", "notes.md~"), and the
// folder metadata operating systems drop into folders (".DS_Store",
// "Thumbs.db", "desktop.ini"). A sync never commits an untracked one, since
// on the other machine each is at best noise and at worst a lie: emacs
// there takes another machine's lock for its own user's, vim there offers
// to recover a session that is not its own. The names and why each is on
// the list are in editor_files.cpp, the one place that holds them.
//
// A file of such a name that is already tracked keeps syncing: someone
// committed it on purpose. Setting `git config qel-sync.syncEditorFiles
// true` in a working copy (or with --global, for all of them) turns the
// list off there.
//
// Pure functions of their arguments: no git runs, nothing fails, any thread
// may call them.

#include <string>
#include <string_view>
#include <vector>

namespace qel {

// The git configuration key whose true value turns the list off.
inline constexpr std::string_view kSyncEditorFilesKey = "qel-sync.syncEditorFiles";

// True when `path` ('/'-separated, relative to the top of the working copy)
// is an editor or system file: its name (last component) matches one of
// the file patterns, or one of its folders matches a folder pattern. ASCII
// letters match in either case, since the Windows and macOS names come
// from file systems that ignore case.
bool is_editor_or_system_file(std::string_view path);

// The `git add` pathspecs (":(top,exclude,glob,icase)...") that leave out
// every path `is_editor_or_system_file` accepts, one per pattern: for a
// file that appears between the sync's `git status` and its `git add`.
std::vector<std::string> editor_file_exclude_pathspecs();

}  // namespace qel
