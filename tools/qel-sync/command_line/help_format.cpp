#include "command_line/help_format.hpp"

#include <memory>
#include <vector>

#include <CLI/CLI.hpp>

namespace qel::cli {

namespace {

std::size_t code_points(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        // Continuation bytes of UTF-8 do not start a character.
        count += (static_cast<unsigned char>(c) & 0xC0U) != 0x80U ? 1 : 0;
    }
    return count;
}

// Where the further lines of `line` start: under the description of an
// entry of an option table (two spaces, a name, two or more spaces), else
// under the line's first character.
std::size_t hanging_indent(std::string_view line) {
    const std::size_t first = line.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return 0;
    }
    if (first == 2) {
        const std::size_t gap = line.find("  ", first);
        if (gap != std::string_view::npos) {
            const std::size_t description = line.find_first_not_of(' ', gap);
            if (description != std::string_view::npos && description <= line.size() / 2) {
                return description;
            }
        }
    }
    return first;
}

void wrap_line(std::string_view line, std::size_t width, std::string& out) {
    if (code_points(line) <= width) {
        out += line;
        return;
    }
    const std::size_t indent = hanging_indent(line);
    const std::string margin(indent, ' ');
    std::string current(line.substr(0, indent));
    bool current_has_word = false;
    std::size_t at = indent;
    while (at < line.size()) {
        const std::size_t word_start = line.find_first_not_of(' ', at);
        if (word_start == std::string_view::npos) {
            break;
        }
        std::size_t word_end = line.find(' ', word_start);
        if (word_end == std::string_view::npos) {
            word_end = line.size();
        }
        // Spaces inside the text (a table's columns) are kept as given.
        const std::string_view spaces = line.substr(at, word_start - at);
        const std::string_view word = line.substr(word_start, word_end - word_start);
        if (current_has_word &&
            code_points(current) + code_points(spaces) + code_points(word) > width) {
            out += current;
            out += '\n';
            current = margin;
            current += word;
        } else {
            current += spaces;
            current += word;
        }
        current_has_word = true;
        at = word_end;
    }
    out += current;
}

class WrappingFormatter : public CLI::Formatter {
  public:
    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override {
        return wrap_help_text(CLI::Formatter::make_help(app, std::move(name), mode), kHelpWidth);
    }
};

}  // namespace

namespace {

// A line of prose: text from the first column that is not CLI11's usage
// line nor a heading ("Options:", "Exit codes:").
bool is_prose(std::string_view line) {
    return !line.empty() && line.front() != ' ' && !line.starts_with("Usage:") &&
           line.back() != ':';
}

// The lines of `text`, each paragraph of prose on one line: a text given
// already broken (a footer written for another width) is broken once, here,
// rather than broken again at each of its own line ends.
std::vector<std::string> flowed_lines(std::string_view text) {
    std::vector<std::string> lines;
    bool joinable = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string_view line = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const bool prose = is_prose(line);
        if (joinable && prose) {
            lines.back() += ' ';
            lines.back() += line;
        } else {
            lines.emplace_back(line);
        }
        joinable = prose;
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

}  // namespace

std::string wrap_help_text(std::string_view text, std::size_t width) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    bool first = true;
    for (const std::string& line : flowed_lines(text)) {
        if (!first) {
            out += '\n';
        }
        first = false;
        wrap_line(line, width, out);
    }
    return out;
}

void use_wrapped_help(CLI::App& app) {
    app.formatter(std::make_shared<WrappingFormatter>());
}

}  // namespace qel::cli
