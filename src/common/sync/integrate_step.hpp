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
// Every function runs git through `git` (its working copy and step limit) and returns git's error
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
#include "git_runner.hpp"

namespace qel {

// Fetches "refs/heads/<branch>" into "refs/remotes/origin/<branch>" without
// '+': a remote branch whose history was rewritten is refused with a
// message in plain words that gives the commands to adopt it while keeping
// the local commits on a branch of their own. Returns origin's commit, or
// nothing when origin has no such branch (the first push creates it).
Result<std::optional<std::string>, GitError> fetch_forward(const GitRunner& git,
                                                           const GitDirs& dirs,
                                                           std::string_view branch);

// Whether commit `ancestor` is `descendant` or one of its ancestors.
Result<bool, GitError> is_ancestor(const GitRunner& git, std::string_view ancestor,
                                   std::string_view descendant);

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
// Where git found a text file in conflict but both sides only added lines
// in every region both touched (line_merge.hpp), the file gets both sides'
// lines, origin's first, and no copy; the same with the union driver where
// only origin's `.gitattributes` asks for it (merge_attributes.hpp), while
// `merge=binary` on either side keeps the copy. Where both sides changed one
// path otherwise, the path keeps origin's side and a conflict copy named by
// `naming` gets the local side, both taken from git's stages (never a
// marker-filled blob); a path changed on one side and deleted on the other
// keeps the changed side. git's own automatic merges are left as git made
// them. The attributes' scratch index lives in `dirs.git_dir`.
Result<Merged, GitError> merge_in_object_store(const GitRunner& git, const GitDirs& dirs,
                                               std::string_view ours,
                                               std::string_view theirs, std::string_view message,
                                               const CopyNaming& naming);

// Moves the branch, the index and the files from HEAD to `target` with
// `git reset --keep`. Returns false, having changed nothing, when a file
// that `target` changes was edited (or created untracked) since HEAD's
// commit; that edit is then for the caller to commit first.
Result<bool, GitError> move_working_copy(const GitRunner& git, std::string_view target);

}  // namespace qel
