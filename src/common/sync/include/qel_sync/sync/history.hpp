#pragma once

// The versions of a file that syncs committed, and getting one back, for a
// person who does not know git.
//
//   file_history     every commit of the branch checked out that changed the
//                    file, newest first, following it across renames
//                    (git log --follow): when, from which machine, the size
//                    it had, and the lines added and removed
//   deleted_files    the files deleted since a time, with where they were and
//                    the commit that holds their last version
//   restore_version  one version written back into the working copy (or
//                    beside it, `to`), a deleted file too, as a new change:
//                    nothing is committed and history is never rewritten;
//                    the next sync commits it like any edit
//
// The machine of a version is the host named by the sync's commit message
// ("qel-sync: changes from <host> at <time>"), else the commit's author.
// A sync's merge counts as a version only where it gave the file content
// of its own (both sides' added lines), its lines counted against its first
// parent; a merge whose content for the file is that of a commit listed
// (it took one side whole) is left out: that commit is the version.
//
// Times a person gives ("2 hours ago", "yesterday", "2026-12-16 09:30",
// "2026-12-16T09:30:00+01:00") are read by git's own date parser; text git
// reads as no time at all is refused rather than taken for "now".
//
// Failures are values: a plain sentence (no working copy, no history of
// the file, no version that old). git runs through the library's runner,
// each command within `step_limit`. Threads: any thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qel_sync/git/run_git.hpp>
#include <qel_sync/result.hpp>

namespace qel {

struct FileVersion {
    std::string commit;
    std::chrono::sys_seconds time;  // the commit's time
    std::string machine;
    std::string path;  // the file's path in that commit, '/'-separated from the top
    bool deleted = false;
    std::optional<std::uint64_t> size;  // bytes; absent when deleted
    // Lines added and removed by the commit; absent for a binary file.
    std::optional<std::uint64_t> added;
    std::optional<std::uint64_t> removed;
    bool operator==(const FileVersion&) const = default;
};

// `given` as a person types it, relative to `from` or absolute; the file
// need not exist any more.
Result<std::vector<FileVersion>, std::string> file_history(const std::filesystem::path& from,
                                                           std::string_view given,
                                                           Duration step_limit);

struct DeletedFile {
    std::string path;    // where it was
    std::string commit;  // the commit that deleted it
    std::chrono::sys_seconds time;
    std::string machine;
    std::string last_version;  // the commit that holds its last content
    std::uint64_t size = 0;    // of that content
    bool operator==(const DeletedFile&) const = default;
};

// Files deleted by commits since `since` (a time as above) and not there
// again in the branch's newest commit, newest deletion first, each once.
// Conflict copies are left out: a resolution deletes them, and `resolve
// --undo` is the way back (file_history still finds one by its name).
Result<std::vector<DeletedFile>, std::string> deleted_files(const std::filesystem::path& from,
                                                            std::string_view since,
                                                            Duration step_limit);

struct RestoreChoice {
    // The version in effect at that time (the newest one committed at or
    // before it); or the n-th of file_history, from 1; or, with neither, the
    // newest version that has content (a deleted file's last one).
    std::optional<std::string> at;
    std::optional<std::size_t> version;
    // Where to write it (as a person types it), in place of the file.
    std::optional<std::string> to;
};

struct Restored {
    std::string path;  // what was written, '/'-separated from the top
    FileVersion version;
};

// A version that is a deletion has nothing to restore and is refused; a
// link is written as a link, an executable stays executable.
Result<Restored, std::string> restore_version(const std::filesystem::path& from,
                                              std::string_view given, const RestoreChoice& choice,
                                              Duration step_limit);

}  // namespace qel
