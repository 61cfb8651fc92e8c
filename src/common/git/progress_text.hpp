#pragma once

// git's standard error with progress (`--progress`) redraws each progress
// line in place with carriage returns, many times a second over a slow
// link. What a person would have seen on a terminal is what stayed on the
// screen: of each line, the text after its last redraw.

#include <string>
#include <string_view>

namespace qel {

// `text` with every line cut to what follows its last carriage return; a
// carriage return that ends a line (CR LF, or one just before the text's
// end) only ends it. Line feeds are kept as they are.
std::string without_redrawn_progress(std::string_view text);

}  // namespace qel
