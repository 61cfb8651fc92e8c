#pragma once

// The conflicts of the last successful sync of a working copy, kept in its
// git directory ("qel-sync-conflicts": "qel-sync-conflicts 2\0", then
// "<path>\0<copy>\0<kind>\0" per conflict, the kind as conflict_kind_name
// writes it; a note of an earlier version, pairs without the tag and the
// kinds, reads as edits on both sides) for
// `status` to show until the next successful sync replaces them; no file
// when that sync had none.

#include <filesystem>
#include <vector>

#include <qel_sync/sync/sync_branch.hpp>

namespace qel {

// Replaces the note; a note that cannot be written is dropped (it only
// serves status).
void write_conflict_note(const std::filesystem::path& git_dir,
                         const std::vector<SyncConflict>& conflicts);

std::vector<SyncConflict> read_conflict_note(const std::filesystem::path& git_dir);

}  // namespace qel
