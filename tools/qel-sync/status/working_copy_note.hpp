#pragma once

// Which working copy the record in a home directory came from. The record
// itself has no field for it, and one home holds one record, so the tool
// notes the working copy of its last pull in a file of its own beside
// settings.json ("last-working-copy": the directory's name, nothing else)
// for `status` to show.

#include <filesystem>
#include <optional>
#include <string>

namespace qel::cli {

// Notes `directory` (made absolute) as the working copy of the last pull.
// A note that cannot be written is dropped: it only serves `status`.
// The note is kept in `home`.
void remember_working_copy(const std::filesystem::path& directory,
                           const std::filesystem::path& home);

// The noted working copy as arguments.hpp's path_as_text gave it; nothing
// when no pull of this tool has noted one here.
std::optional<std::string> remembered_working_copy(const std::filesystem::path& home);

}  // namespace qel::cli
