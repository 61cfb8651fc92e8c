#pragma once

// The conflicts a sync left in a working copy, found and settled by a
// person who does not know git.
//
// A sync that cannot combine both sides of a path keeps origin's side in the
// file and this machine's in a conflict copy beside it,
// "<stem>.conflict-<host>-<YYYYMMDDTHHMMSSZ>[-N]<.ext>" (sync_branch.hpp).
// The copy is committed like any file, so it reaches every machine, and a
// conflict is open wherever its copy is still in the working copy, however
// many syncs later. The copy's name is the record (the host that wrote the
// copy's side, and when); the working copy's state adds what kind of
// conflict it was where this machine's sync made it.
//
//   open_conflicts        the open conflicts: every file of the working copy
//                         (tracked, or untracked and not ignored) whose name
//                         is a copy's and whose original path exists, or
//                         existed in the branch's history
//   resolve_conflict      keep the file, the copy, or (text) both sides'
//                         lines in the file; the copy is removed
//   resolve_conflict_in_editor
//                         the file gets git's conflict markers (a three-way
//                         merge of the file and the copy over their common
//                         version), the caller's editor or merge program
//                         runs on it (MergeFiles), and the
//                         resolution is refused while a marker line is left:
//                         the file and copy are then as they were
//   undo_resolution       the file and the copy of the last resolution of a
//                         path back, as they were before it
//
// None of these commits or rewrites anything: the copy's removal and the
// file's new content are local changes that the next sync commits like any
// edit. Before a resolution changes anything, the file and the copy as they
// were are kept in the git directory ("qel-sync-resolutions/", one per path,
// the last resolution's), which undo_resolution puts back.
//
// Paths come in as a person types them (relative to `from`, or absolute)
// and go out '/'-separated relative to the top of the working copy. A file
// with several open copies needs the copy named (either path may be given).
//
// Failures are values: a plain sentence for a person (no working copy, no
// open conflict for the path, a binary file asked to keep both sides,
// markers left). git runs through the library's runner, each command
// within `step_limit`. Threads: any thread; two resolutions of one working
// copy at once are the caller's to prevent.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qel_sync/git/run_git.hpp>
#include <qel_sync/result.hpp>
#include <qel_sync/sync/sync_branch.hpp>

namespace qel {

struct OpenConflict {
    std::string path;                  // the file (origin's side), '/'-separated from the top
    std::string copy;                  // the copy (this machine's side)
    std::string host;                  // the machine whose side the copy holds, from its name
    std::chrono::sys_seconds written;  // when that sync made the copy (UTC), from its name
    // Known when this machine's sync made the copy (working_copy_state.hpp
    // keeps it); a copy that came from another machine says nothing of how
    // it came about.
    std::optional<SyncConflict::Kind> kind;
    bool operator==(const OpenConflict&) const = default;
};

// Sorted by path, then copy.
Result<std::vector<OpenConflict>, std::string> open_conflicts(const std::filesystem::path& from,
                                                              Duration step_limit);

enum class ConflictKeep {
    File,  // the file as it is; the copy removed
    Copy,  // the copy's content (a link stays a link) in the file's place; the copy
           // removed. A folder at the path (a file against a folder) is kept for
           // undo_resolution and replaced.
    Both,  // text files only: both sides' lines in the file, the file's first, then
           // the copy's, a line both hold written once (git's union merge over the
           // common version, when the history holds it; without one, the file's
           // lines and then the copy's lines the file does not hold, in order)
};

struct Resolution {
    std::string path;
    std::string copy;
    bool operator==(const Resolution&) const = default;
};

Result<Resolution, std::string> resolve_conflict(const std::filesystem::path& from,
                                                 std::string_view given, ConflictKeep keep,
                                                 Duration step_limit);

// What the person's editor or merge program gets, as git mergetool gives
// its own: the file with the markers, where the merge is saved, and each
// side and their common version in files of their own (outside the working
// copy; removed when the resolution ends).
struct MergeFiles {
    std::filesystem::path merged;     // the file itself, with the markers
    std::filesystem::path base;       // the common version (empty when none)
    std::filesystem::path file_side;  // origin's side, as the file held it
    std::filesystem::path copy_side;  // this machine's side: the copy itself
};

// Runs the editor or merge program and says whether it ended well.
using EditFile = std::function<Result<void, std::string>(const MergeFiles&)>;

// Text files only. The common version is the file's in the merge base of
// the sync that made the copy (the commit that added the copy, and its two
// parents), empty when the history does not hold it. Refused, with the file
// and copy left as they were, when the editor fails or a line of the file
// still begins with "<<<<<<<" or ">>>>>>>" or is "=======" (a line that
// either side already held, such as a heading's underline, is no marker).
Result<Resolution, std::string> resolve_conflict_in_editor(const std::filesystem::path& from,
                                                           std::string_view given,
                                                           const EditFile& edit,
                                                           Duration step_limit);

// `given` is the file or the copy of the last resolution. What the file
// holds now is replaced by what it held before that resolution.
Result<Resolution, std::string> undo_resolution(const std::filesystem::path& from,
                                                std::string_view given, Duration step_limit);

}  // namespace qel
