#pragma once

// What the `merge` attribute says of conflicted paths, as each side of a
// merge has it. git's `merge-tree` reads attributes from the working tree
// alone, which holds this machine's `.gitattributes`: a `merge=union` or
// `merge=binary` that only origin's commit has would go unread, so each
// side's commit is asked on its own.
//
// Calling sequence: merge_rules_at(git, scratch_index, commit, paths) once
// per side, only for paths that are in conflict (it costs two gits: the
// commit's tree read into a scratch index, then `git check-attr --cached`
// against it, which also reads `$GIT_DIR/info/attributes` and the user's
// `core.attributesFile` as git always does). The scratch index is removed
// before it returns. Failures are git's errors; nothing is thrown.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <qel_sync/git/run_git.hpp>
#include <qel_sync/result.hpp>

#include "git_runner.hpp"

namespace qel {

enum class MergeRule {
    Lines,   // unspecified or set: a text merge; lines both sides only added are merged
    Union,   // merge=union: both sides' lines wherever both changed
    Whole,   // merge=binary, -merge (the `binary` macro among them): a conflict copy
};

// The rule for each of `paths` ('/'-separated, relative to the top), in
// order, as `commit`'s `.gitattributes` files say. `scratch_index` is a file
// name in the git directory that nothing else uses.
Result<std::vector<MergeRule>, GitError> merge_rules_at(const GitRunner& git,
                                                        const std::filesystem::path& scratch_index,
                                                        std::string_view commit,
                                                        const std::vector<std::string>& paths);

// Both sides' rules taken together: a side that asks for whole files wins
// (it can only keep more apart), then a side that asks for the union.
MergeRule combined(MergeRule ours, MergeRule theirs);

}  // namespace qel
