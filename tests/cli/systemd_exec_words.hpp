#pragma once

// The words of an ExecStart= value as systemd's user manager makes them,
// written from systemd.service(5) "Command lines" and systemd.unit(5)
// "Specifiers" for the tests, apart from the tool's own quoting: "%%"
// becomes "%" in the whole value first (any other specifier is refused
// here, since the tool writes none), then the value is split on
// whitespace, with double- and single-quoted parts and the C escapes
// (\a \b \f \n \r \t \v \\ \" \' \s \xHH \NNN), and last "$$" becomes "$"
// in each word (a "$" followed by a name or "{" would be a variable, also
// refused). Nothing when the value is malformed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::testing {

std::optional<std::vector<std::string>> systemd_exec_words(std::string_view value);

// The arguments CommandLineToArgvW gives for `line` (after the program):
// 2n backslashes before a quote give n and the quote opens or closes, 2n+1
// give n and a literal quote, other backslashes are literal.
std::vector<std::string> windows_command_line_words(std::string_view line);

}  // namespace qel::testing
