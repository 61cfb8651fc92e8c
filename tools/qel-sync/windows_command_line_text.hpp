#pragma once

// The Windows command line that hands a program exactly the given
// arguments. CreateProcess passes one string; the program's C runtime (or
// CommandLineToArgvW) splits it again, by rules of its own: white space
// separates, double quotes group, a backslash is literal except in a run
// that ends at a double quote. No shell is involved; cmd.exe's rules (for
// .bat and .cmd files) are different and are not served here.
//
// Plain text code, so that every lane tests it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::cli {

// One argument after the program name, quoted only when it must be: empty,
// or holding a space, tab, line feed, vertical tab or double quote.
std::string quote_windows_argument(std::string_view argument);

// The program and its arguments as one command line. The program name is
// always quoted and taken without escapes (that is how it is read back), so
// it may not contain a double quote; nothing then. Nor may any argument hold
// a NUL.
std::optional<std::string> windows_command_line(const std::vector<std::string>& command);

}  // namespace qel::cli
