#pragma once

// The few file-system calls of the store and the home directory that the
// standard library cannot be trusted with everywhere: on Windows, paths of
// 248 characters and more need the "\\?\" form, and the mingw-w64
// runtime's directory_iterator lists the current directory instead of one
// whose path reaches MAX_PATH.

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <qel_sync/result.hpp>

namespace qel::tamber {

// Whether some entry of that name exists (a query of its metadata, following
// symbolic links, succeeds).
bool entry_exists(const std::filesystem::path& path);

// Creates `dir` with its missing parents; an existing directory is success.
std::error_code make_directories(const std::filesystem::path& dir);

// The names of the entries of `dir`, without "." and "..". Empty when it
// cannot be listed.
std::vector<std::filesystem::path> directory_entry_names(const std::filesystem::path& dir);

// Removes the file `path`; best effort, errors are ignored.
void remove_file(const std::filesystem::path& path) noexcept;

// The path that names the file itself once a chain of symbolic links is
// followed; a dangling link gives where its target would be, a path that is
// no link is returned as it is. Fails when a link cannot be read.
Result<std::filesystem::path, std::error_code> resolve_links(const std::filesystem::path& path);

}  // namespace qel::tamber
