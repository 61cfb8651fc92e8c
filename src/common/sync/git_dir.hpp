#pragma once

// Where a working copy keeps its git directory, found on disk the way git
// finds it (a ".git" directory, or a ".git" file with a "gitdir:" line),
// without starting git. A pull reads its state there (HEAD, refs, the state
// of an operation in progress) and keeps its lock and marks there.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace qel {

struct GitDirs {
    // This working copy's own: HEAD, the index, the state of a rebase,
    // merge or other operation in progress. Linked worktrees each have one.
    std::filesystem::path git_dir;
    // Shared by all worktrees of a repository: refs, packed-refs.
    std::filesystem::path common_dir;
};

struct RepositoryPlace {
    enum class Kind {
        WorkingCopy,  // `dirs` holds its git directories
        Bare,         // a git directory with no working copy at all
        Unknown,      // not found on disk: no repository, or a layout only git can read
    };
    Kind kind = Kind::Unknown;
    GitDirs dirs;
    std::filesystem::path top;  // WorkingCopy: the directory holding ".git", canonical
};

// Looks from `worktree` upwards as git does: the first directory holding a
// ".git" entry is the working copy's top, and a directory that is itself a
// git directory (HEAD, objects, refs) is a bare repository. A ".git" entry
// that cannot be read stops the search with Unknown, as git would stop
// there too.
RepositoryPlace locate_repository(const std::filesystem::path& worktree);

// The git directory and the common directory of a git directory found some
// other way (from git's own answer).
GitDirs git_dirs_from(const std::filesystem::path& git_dir);

// Each path named by a "gitdir:" line of the ".git" file `dot_git`, in
// order; a relative one is resolved against the file's directory. Empty when
// the file is missing, too large for a ".git" file, or not UTF-8.
std::vector<std::filesystem::path> gitdir_file_targets(const std::filesystem::path& dot_git);

// A path that holds a NUL would be seen by the system only up to the NUL,
// and so name another file; such paths name nothing here.
bool holds_nul(const std::filesystem::path& path);

// Any kind of entry counts; an error while asking counts as absent.
bool entry_exists(const std::filesystem::path& path);

// UTF-8 text as a path.
std::filesystem::path path_from_utf8(std::string_view text);

}  // namespace qel
