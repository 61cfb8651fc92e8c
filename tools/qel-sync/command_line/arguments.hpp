#pragma once

// The command line as UTF-8 text, and the conversions between that text and
// paths. On Windows the arguments come from the wide command line, so that
// a directory or branch outside the ANSI code page arrives intact.

#include <filesystem>
#include <string>
#include <vector>

namespace qel::cli {

// Every argument after the program name.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// A directory named on the command line.
std::filesystem::path path_from_argument(const std::string& text);

// A path as the text of its name, for shown_name and shell_quoted: the
// file system's own bytes on POSIX (which need not be UTF-8), UTF-8 on
// Windows.
std::string path_as_text(const std::filesystem::path& path);

}  // namespace qel::cli
