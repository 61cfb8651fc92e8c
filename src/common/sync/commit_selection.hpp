#pragma once

// What a sync commits of the working copy's changes, and what it leaves for
// a later sync: a folder holding a repository of its own (git would commit
// it as a bare gitlink with no .gitmodules, or fail on one without a
// commit, blocking every other change), a file over the size limit, and a
// file modified within the settle time (it may be half-written). Everything
// else is committed. Left-out paths are named to the caller; none blocks
// the others.
//
// A file written all the time would never settle: the first time a path is
// deferred is kept in the git directory ("qel-sync-deferred"), and a path
// deferred for longer than the bound is committed anyway.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qel_sync/sync/sync_branch.hpp>

namespace qel {

struct ChangedPath {
    std::string path;
    bool untracked = false;  // a "?" record: git has no version of it
    bool operator==(const ChangedPath&) const = default;
};

// The paths `git status --porcelain=v2 -z --no-renames` names, relative to
// the top of the working copy; an untracked folder that git shows whole
// even with --untracked-files=all (it holds a repository) ends in '/'.
std::vector<ChangedPath> changed_paths(std::string_view status);

struct SelectionRules {
    std::optional<std::uint64_t> max_file_size;
    std::chrono::milliseconds settle{0};
    std::chrono::milliseconds settle_bound{30000};
};

struct Selection {
    std::vector<std::string> committed;  // paths as `changed_paths` gave them
    std::vector<SyncLeftOut> left_out;   // paths without a trailing '/'
};

// Sorts `paths` of the working copy whose top is `top`; `git_dir` keeps the
// deferral times. `now` is the file clock's present.
Selection select_paths(const std::filesystem::path& top, const std::filesystem::path& git_dir,
                       const std::vector<std::string>& paths, const SelectionRules& rules,
                       std::filesystem::file_time_type now);

// The `git add --pathspec-from-file=- --pathspec-file-nul` input that adds
// every change of the working copy except `left_out` and `unsaid` (paths
// left out without a word: editor and system files); with
// `editor_file_patterns`, also except every path of an editor or system
// file's name (editor_files.hpp), so that one made after the status is
// left out too.
std::string pathspec_without(const std::vector<SyncLeftOut>& left_out,
                             const std::vector<std::string>& unsaid = {},
                             bool editor_file_patterns = false);

}  // namespace qel
