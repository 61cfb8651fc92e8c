#pragma once

// How texts, paths and argument lists appear in failure messages.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace qel::testing {

// The text between double quotes, with backslash, double quote, tab, CR, LF
// and NUL written as backslash escapes and any other non-printable character
// as \u{hex}. Ill-formed UTF-8 shows as U+FFFD.
std::string quote_text(std::string_view text);

// The quoted form of the path's text (a Windows path shows each separator as
// two backslashes).
std::string quote_path(const std::filesystem::path& path);

// ["push", "origin", "main"]
std::string list_form(std::span<const std::string> items);

}  // namespace qel::testing
