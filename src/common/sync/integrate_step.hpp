#pragma once

// Bringing origin's commits into the branch without touching the working
// copy until the result is complete: the sync's replacement for a rebase in
// the working tree, which kept one side of every conflicting region (two
// appends at the end of one file among them), stopped on any file saved
// meanwhile and left the working copy half-rebased when it stopped.
//
//   fetch_forward            origin's branch into "origin/<branch>", only
//                            forward
//   merge_in_object_store    the merge commit of the local commit and
//                            origin's, conflicts settled into conflict copies
//   move_working_copy        the working copy to the result, refusing (and
//                            changing nothing) where a file the result
//                            changes was edited since the commit
//
// Every function runs git with `limit` per command and returns git's error
// as a value; nothing is thrown.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qel_sync/git/run_git.hpp>
#include <qel_sync/result.hpp>
#include <qel_sync/sync/sync_branch.hpp>

#include "git_dir.hpp"

namespace qel {

// Fetches "refs/heads/<branch>" into "refs/remotes/origin/<branch>" without
// '+': a remote branch whose history was rewritten is refused with a
// message in plain words that gives the commands to adopt it while keeping
// the local commits on a branch of their own. Returns origin's commit, or
// nothing when origin has no such branch (the first push creates it).
Result<std::optional<std::string>, GitError> fetch_forward(const std::filesystem::path& worktree,
                                                           const GitDirs& dirs,
                                                           std::string_view branch, Duration limit);

// Whether commit `ancestor` is `descendant` or one of its ancestors.
Result<bool, GitError> is_ancestor(const std::filesystem::path& worktree, std::string_view ancestor,
                                   std::string_view descendant, Duration limit);

struct CopyNaming {
    std::string safe_host;  // see file_name_safe_host
    std::string stamp;      // see compact_utc_stamp
};

struct Merged {
    std::string commit;  // parents: `ours`, then `theirs`
    std::vector<SyncConflict> conflicts;
};

// The merge of `theirs` (origin's commit) into `ours` (the local one), made
// in the object store with `git merge-tree --write-tree` and `commit-tree`.
// Where both sides changed one path and git could not combine them, the
// path keeps origin's side and a conflict copy named by `naming` gets the
// local side, both taken from git's stages (never a marker-filled blob); a
// path changed on one side and deleted on the other keeps the changed side.
// git's union driver (`merge=union`) and its other automatic merges are
// left as git made them.
Result<Merged, GitError> merge_in_object_store(const std::filesystem::path& worktree,
                                               std::string_view ours, std::string_view theirs,
                                               std::string_view message, const CopyNaming& naming,
                                               Duration limit);

// Moves the branch, the index and the files from HEAD to `target` with
// `git reset --keep`. Returns false, having changed nothing, when a file
// that `target` changes was edited (or created untracked) since HEAD's
// commit; that edit is then for the caller to commit first.
Result<bool, GitError> move_working_copy(const std::filesystem::path& worktree,
                                         std::string_view target, Duration limit);

}  // namespace qel
