#include "windows_command_line_text.hpp"

namespace qel::cli {

std::string quote_windows_argument(std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        return std::string(argument);
    }
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Each backslash before a quote is doubled, and one more makes
            // the quote itself literal.
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted += c;
    }
    // Before the closing quote, backslashes are doubled so that they stay
    // backslashes and the quote still closes.
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

std::optional<std::string> windows_command_line(const std::vector<std::string>& command) {
    if (command.empty() || command.front().find('"') != std::string::npos) {
        return std::nullopt;
    }
    std::string line = '"' + command.front() + '"';
    for (std::size_t i = 1; i < command.size(); ++i) {
        line += ' ';
        line += quote_windows_argument(command[i]);
    }
    if (line.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return line;
}

}  // namespace qel::cli
