#pragma once

// Changes to a tree object made without an index or a working tree: the
// sync settles a merge's conflicts in git's object store, so that the
// working copy is touched only once the result is complete.
//
// Calling sequence: TreeEdit edit(worktree, tree, limit); then exists() and
// put()/remove() as often as needed; then write() for the new tree's id.
// Each directory a call reaches is listed once (`git ls-tree`); write()
// makes one `git mktree` per changed directory, deepest first. Failures are
// git's errors; a path whose parent is a file in the tree cannot be put.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <qel_sync/git/run_git.hpp>
#include <qel_sync/result.hpp>

namespace qel {

struct TreeEntry {
    std::string mode;  // as git writes it: "100644", "100755", "120000", "040000", "160000"
    std::string oid;
};

class TreeEdit {
  public:
    TreeEdit(const std::filesystem::path& worktree, std::string tree, Duration limit);

    // Whether `path` ('/'-separated) names an entry of the tree as edited.
    Result<bool, GitError> exists(std::string_view path);
    // The entry at `path`, if there is one.
    Result<std::optional<TreeEntry>, GitError> entry(std::string_view path);
    Result<void, GitError> put(std::string_view path, TreeEntry entry);
    Result<void, GitError> remove(std::string_view path);
    // The edited tree's id.
    Result<std::string, GitError> write();

  private:
    using Listing = std::map<std::string, TreeEntry, std::less<>>;
    Result<Listing*, GitError> listing(const std::string& dir);

    const std::filesystem::path& worktree_;
    std::string tree_;
    Duration limit_;
    std::map<std::string, Listing> listings_;  // by directory path, "" for the top
    std::map<std::string, bool> changed_;
};

}  // namespace qel
