#pragma once

// Arguments that a naive Windows command line would split, merge or alter:
// white space, double quotes, runs of backslashes before a quote or at the
// end, the empty argument, shell metacharacters and non-ASCII text.

#include <array>
#include <string_view>

namespace qel::testing {

inline constexpr std::array<std::string_view, 30> kTrickyArguments{
    "plain",
    "",
    " ",
    "with space",
    "  two leading spaces",
    "trailing space ",
    "with\ttab",
    "new\nline",
    "vertical\vtab",
    "\"",
    "\"\"",
    "\"quoted\"",
    "a\"b",
    "a\"\"b",
    "a\\b",
    "a\\\\\\b",
    "trailing\\",
    "trailing\\\\",
    "space and trailing\\",
    "space and two trailing\\\\",
    "\\\"",
    "\\\\\"",
    "a\\\\\\\"b c",
    "C:\\Program Files\\git dir\\",
    "\\\\server\\share\\",
    "--format=%H %s",
    "^&|<>%PATH% !x!",
    "'single quotes'",
    "non-ASCII: \xC3\xA4\xC3\xB6\xC3\xBC \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
    "*?[a]",
};

}  // namespace qel::testing
