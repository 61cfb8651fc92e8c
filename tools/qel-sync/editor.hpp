#pragma once

// Running the person's editor on a file, in their terminal, until they
// close it: `resolve` without --keep.

#include <filesystem>
#include <string>

#include <qel_sync/result.hpp>

namespace qel::cli {

// $VISUAL, else $EDITOR, else the system's plain editor (vi; Windows:
// notepad). The value may hold arguments ("code --wait"): POSIX reads it
// with sh, as git does, Windows with cmd. The editor gets this terminal
// (standard input, output and error); the call returns when it has
// ended. A failure to start it, or an exit other than 0, is a sentence.
Result<void, std::string> run_editor(const std::filesystem::path& file);

}  // namespace qel::cli
