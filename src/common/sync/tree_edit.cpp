/*
 * Edits a git tree through cached directory listings and turns the result into new tree objects. A
 * lookup or change first gets the listing of the path's parent directory, which is read from git
 * on first use, after those above it, and then kept in listings_. put() and remove() alter the
 * cached listings, so later lookups see them, and record the affected directories in changed_.
 * Git's object store gains nothing until write() builds those directories from the bottom up.
 */
#include "tree_edit.hpp"

#include <algorithm>
#include <vector>

namespace qel {

namespace {

// Six digits, as ls-tree pads it; the comparisons are textual, so an entry put with "40000" would
// count as a blob.
constexpr std::string_view kTreeMode = "040000";

std::string parent_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

std::string name_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string_view type_of(std::string_view mode) {
    if (mode == kTreeMode) {
        return "tree";
    }
    if (mode == "160000") {
        return "commit";
    }
    return "blob";
}

// The top counts 0, "a" 1 and "a/b" 2, so a directory is always deeper than its parent.
std::size_t depth_of(std::string_view dir) {
    return dir.empty() ? 0 : 1 + static_cast<std::size_t>(std::count(dir.begin(), dir.end(), '/'));
}

GitError not_a_directory(std::string_view dir) {
    return Nonzero{"fatal: cannot settle a conflict below '" + std::string(dir) +
                   "': it is a file in the merged tree\n"};
}

}  // namespace

// Keeps only a reference to `worktree`, so the caller's path object must outlive this one.
TreeEdit::TreeEdit(const std::filesystem::path& worktree, std::string tree, Duration limit)
    : worktree_(worktree), tree_(std::move(tree)), limit_(limit) {}

// `git ls-tree -z` writes "<mode> <type> <oid>\t<name>\0" per entry.
Result<TreeEdit::Listing*, GitError> TreeEdit::listing(const std::string& dir) {
    if (auto found = listings_.find(dir); found != listings_.end()) {
        return &found->second;
    }
    std::optional<std::string> oid;
    if (dir.empty()) {
        oid = tree_;
    } else {
        // For "a/b" this looks up "b" in the listing of "a"; the recursion ends at the top, whose
        // id is known.
        auto parent = listing(parent_of(dir));
        if (!parent) {
            return unexpected(std::move(parent).error());
        }
        const auto entry = (*parent)->find(name_of(dir));
        if (entry != (*parent)->end()) {
            if (entry->second.mode != kTreeMode) {
                return unexpected(not_a_directory(dir));
            }
            oid = entry->second.oid;
        }
    }
    // Without an entry for `dir` the listing stays empty and git is not asked, which lets put()
    // create files in directories that do not exist yet.
    Listing entries;
    if (oid) {
        auto listed =
            run_git({"-C", worktree_, "ls-tree", "-z", "--full-tree", *oid}, std::nullopt, limit_);
        if (!listed) {
            return unexpected(std::move(listed).error());
        }
        std::string_view rest = *listed;
        while (!rest.empty()) {
            const std::size_t end = rest.find('\0');
            const std::string_view record = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
            // For "100644 blob abc", a tab and a name, the spaces are at 6 and 11 and the tab at
            // 15, so the id is the 3 characters from 12. The first tab ends the id; -z leaves
            // names unquoted, so they may hold tabs and spaces themselves.
            const std::size_t space1 = record.find(' ');
            const std::size_t space2 = record.find(' ', space1 + 1);
            const std::size_t tab = record.find('\t');
            if (space1 == std::string_view::npos || space2 == std::string_view::npos ||
                tab == std::string_view::npos || tab < space2) {
                continue;
            }
            entries.emplace(std::string(record.substr(tab + 1)),
                            TreeEntry{std::string(record.substr(0, space1)),
                                      std::string(record.substr(space2 + 1, tab - space2 - 1))});
        }
    }
    // Map nodes do not move, so the pointer stays good while other directories are added.
    return &listings_.emplace(dir, std::move(entries)).first->second;
}

Result<bool, GitError> TreeEdit::exists(std::string_view path) {
    auto dir = listing(parent_of(path));
    if (!dir) {
        // A file where a directory of the path would be: the path is free
        // only in name, and the caller would fail to put it there anyway.
        if (std::holds_alternative<Nonzero>(dir.error())) {
            return true;
        }
        return unexpected(std::move(dir).error());
    }
    return (*dir)->find(name_of(path)) != (*dir)->end();
}

Result<std::optional<TreeEntry>, GitError> TreeEdit::entry(std::string_view path) {
    auto dir = listing(parent_of(path));
    if (!dir) {
        return unexpected(std::move(dir).error());
    }
    const auto found = (*dir)->find(name_of(path));
    if (found == (*dir)->end()) {
        return std::optional<TreeEntry>{};
    }
    return std::optional<TreeEntry>{found->second};
}

Result<void, GitError> TreeEdit::put(std::string_view path, TreeEntry entry) {
    const std::string dir = parent_of(path);
    auto entries = listing(dir);
    if (!entries) {
        return unexpected(std::move(entries).error());
    }
    (**entries)[name_of(path)] = std::move(entry);
    // A new id below changes the id of each directory above: for "a/b/c" this marks "a/b", "a" and
    // "" for the top.
    for (std::string at = dir;; at = parent_of(at)) {
        changed_[at] = true;
        if (at.empty()) {
            break;
        }
    }
    return {};
}

// Removing an absent name succeeds, and still marks the directories for rewriting.
Result<void, GitError> TreeEdit::remove(std::string_view path) {
    const std::string dir = parent_of(path);
    auto entries = listing(dir);
    if (!entries) {
        return unexpected(std::move(entries).error());
    }
    (*entries)->erase(name_of(path));
    for (std::string at = dir;; at = parent_of(at)) {
        changed_[at] = true;
        if (at.empty()) {
            break;
        }
    }
    return {};
}

Result<std::string, GitError> TreeEdit::write() {
    std::vector<std::string> dirs;
    for (const auto& [dir, changed] : changed_) {
        dirs.push_back(dir);
    }
    // Deepest first: a directory's new id goes into its parent's listing
    // before the parent is written.
    std::stable_sort(dirs.begin(), dirs.end(), [](const std::string& a, const std::string& b) {
        return depth_of(a) > depth_of(b);
    });
    std::string top = tree_;
    for (const std::string& dir : dirs) {
        Listing& entries = listings_[dir];
        std::string input;
        // mktree sorts the entries itself, so the map's plain name order will do, although git
        // orders directories as if their names ended in a slash.
        for (const auto& [name, entry] : entries) {
            input += entry.mode + " " + std::string(type_of(entry.mode)) + " " + entry.oid + "\t" +
                     name + '\0';
        }
        auto made = run_git({"-C", worktree_, "mktree", "-z"}, input, limit_);
        if (!made) {
            return unexpected(std::move(made).error());
        }
        if (dir.empty()) {
            top = *made;
            continue;
        }
        Listing& parent = listings_[parent_of(dir)];
        // Erasing the entry can leave the parent empty too; the parent is also in `dirs` and comes
        // later, so the removal carries upwards.
        if (entries.empty()) {
            // git keeps no empty directories.
            parent.erase(name_of(dir));
        } else {
            parent[name_of(dir)] = TreeEntry{std::string(kTreeMode), *made};
        }
    }
    return top;
}

}  // namespace qel
