#pragma once

// Telling a conflict copy by its name, as a sync on any machine makes it:
// "<stem>.conflict-<host>-<YYYYMMDDTHHMMSSZ>[-N]<.ext>", where the host is
// ASCII letters, digits, '-' and '_' (at most 40), N is the number that
// follows the time when the name was taken, and the extension, when the
// original had one, follows. A copy that arrived from another machine looks
// the same as one made here. Pure.

#include <optional>
#include <string>
#include <string_view>

namespace qel::cli {

// `file_name` is the last part of a path, without folders.
bool is_conflict_copy_name(std::string_view file_name);

// The name of the file whose other side the copy keeps ("notes.md" for
// "notes.conflict-laptop-20261216T034512Z-2.md"); absent for a name that is
// no conflict copy's.
std::optional<std::string> conflict_copy_original(std::string_view file_name);

}  // namespace qel::cli
