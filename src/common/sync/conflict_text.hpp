#pragma once

// What a resolution does with the text of a conflict's two sides where git
// has no say: both sides' lines when no common version is known, and
// whether a file a person edited still holds a conflict marker. Lines are
// compared without their line ends ("\n" or "\r\n"), so that a side saved
// with the other line ends holds the same lines. Pure functions.

#include <optional>
#include <string>
#include <string_view>

namespace qel {

// The file's lines, then the copy's lines the file does not hold, in their
// order, each once; a line end is added after the file's last line when it
// has none and a line follows.
std::string file_then_copy_lines(std::string_view file, std::string_view copy);

// The first line of `text` that is a conflict marker git writes (starts
// with "<<<<<<<" or ">>>>>>>", or is "=======") and that neither `file` nor
// `copy` held already (a heading's underline), without its line end.
std::optional<std::string> marker_left(std::string_view text, std::string_view file,
                                       std::string_view copy);

}  // namespace qel
