#include "sync_fixtures/windows_command_line.hpp"

namespace qel::testing {

// Backslashes are literal except in a run that ends at a double quote, where
// each pair stands for one backslash and an odd one escapes the quote; the
// closing quote we add counts as such a double quote.
std::wstring quote_windows_argument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        return arg;
    }
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            quoted.append(backslashes * 2 + 1, L'\\');
        } else {
            quoted.append(backslashes, L'\\');
        }
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    quoted += L'"';
    return quoted;
}

std::wstring windows_command_line(const std::vector<std::wstring>& argv) {
    std::wstring line;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i > 0) {
            line += L' ';
        }
        line += quote_windows_argument(argv[i]);
    }
    return line;
}

}  // namespace qel::testing
