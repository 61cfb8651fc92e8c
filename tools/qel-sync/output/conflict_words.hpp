#pragma once

// What a person reads about one conflict a sync settled: what happened to
// the path on each side and where each side's version now is, in the words
// of the conflict's kind (nothing was deleted in a rename on both sides,
// and a link against a file is not an edit).

#include <string>

#include <qel_sync/sync/sync_branch.hpp>

namespace qel::cli {

// "'notes.md' (edited on both sides; origin's kept, this machine's in
// 'notes.conflict-laptop-20261216T034512Z.md')", names shown safely.
std::string conflict_words(const SyncConflict& conflict);

}  // namespace qel::cli
