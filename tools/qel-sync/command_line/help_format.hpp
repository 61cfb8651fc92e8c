#pragma once

// The help texts, wrapped for an 80-column terminal: CLI11 prints each
// option's description on one line however long, and a footer as given.

#include <cstddef>
#include <string>
#include <string_view>

namespace CLI {
class App;
}

namespace qel::cli {

inline constexpr std::size_t kHelpWidth = 80;

// `text` with every line longer than `width` code points broken at spaces,
// once: consecutive lines of prose (from the first column, neither the
// usage line nor a heading ending in ':') are one paragraph, filled anew.
// The further lines of an entry of an option table ("  --every <duration>
// Time between pulls...") start under its description, those of other
// lines under their first character. A word longer than the line is left
// whole.
std::string wrap_help_text(std::string_view text, std::size_t width);

// Has `app`, and every command added to it afterwards, print its help
// wrapped at kHelpWidth.
void use_wrapped_help(CLI::App& app);

}  // namespace qel::cli
