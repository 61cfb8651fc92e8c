#include "systemd_exec_words.hpp"

#include <cctype>

namespace qel::testing {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One C escape after the backslash at `text[at]`; advances `at` past it.
std::optional<std::string> c_escape(std::string_view text, std::size_t& at) {
    if (at + 1 >= text.size()) {
        return std::nullopt;
    }
    const char c = text[at + 1];
    at += 2;
    switch (c) {
        case 'a':
            return std::string(1, '\a');
        case 'b':
            return std::string(1, '\b');
        case 'f':
            return std::string(1, '\f');
        case 'n':
            return std::string(1, '\n');
        case 'r':
            return std::string(1, '\r');
        case 't':
            return std::string(1, '\t');
        case 'v':
            return std::string(1, '\v');
        case 's':
            return std::string(1, ' ');
        case '\\':
        case '"':
        case '\'':
            return std::string(1, c);
        case 'x': {
            if (at + 2 > text.size())
                return std::nullopt;
            const int high = hex_value(text[at]);
            const int low = hex_value(text[at + 1]);
            if (high < 0 || low < 0)
                return std::nullopt;
            at += 2;
            return std::string(1, static_cast<char>(high * 16 + low));
        }
        default:
            if (c >= '0' && c <= '7') {
                if (at + 2 > text.size())
                    return std::nullopt;
                const char d = text[at];
                const char e = text[at + 1];
                if (d < '0' || d > '7' || e < '0' || e > '7')
                    return std::nullopt;
                at += 2;
                return std::string(1,
                                   static_cast<char>((c - '0') * 64 + (d - '0') * 8 + (e - '0')));
            }
            return std::nullopt;
    }
}

std::optional<std::string> without_specifiers(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out += value[i];
        } else if (i + 1 < value.size() && value[i + 1] == '%') {
            out += '%';
            ++i;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

std::optional<std::string> without_variables(const std::string& word) {
    std::string out;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word[i] != '$') {
            out += word[i];
        } else if (i + 1 < word.size() && word[i + 1] == '$') {
            out += '$';
            ++i;
        } else if (i + 1 < word.size() && (word[i + 1] == '{' || word[i + 1] == '_' ||
                                           std::isalpha(static_cast<unsigned char>(word[i + 1])))) {
            return std::nullopt;
        } else {
            out += '$';
        }
    }
    return out;
}

}  // namespace

std::optional<std::vector<std::string>> systemd_exec_words(std::string_view value) {
    const std::optional<std::string> text = without_specifiers(value);
    if (!text) {
        return std::nullopt;
    }
    std::vector<std::string> words;
    std::size_t at = 0;
    while (true) {
        while (at < text->size() && is_space((*text)[at])) {
            ++at;
        }
        if (at == text->size()) {
            break;
        }
        std::string word;
        char quote = 0;
        while (at < text->size() && (quote != 0 || !is_space((*text)[at]))) {
            const char c = (*text)[at];
            if (quote == 0 && (c == '"' || c == '\'')) {
                quote = c;
                ++at;
            } else if (quote != 0 && c == quote) {
                quote = 0;
                ++at;
            } else if (c == '\\') {
                const std::optional<std::string> escaped = c_escape(*text, at);
                if (!escaped) {
                    return std::nullopt;
                }
                word += *escaped;
            } else {
                word += c;
                ++at;
            }
        }
        if (quote != 0) {
            return std::nullopt;
        }
        const std::optional<std::string> expanded = without_variables(word);
        if (!expanded) {
            return std::nullopt;
        }
        words.push_back(*expanded);
    }
    return words;
}

std::vector<std::string> windows_command_line_words(std::string_view line) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (true) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) {
            ++at;
        }
        if (at == line.size()) {
            return words;
        }
        std::string word;
        bool quoted = false;
        while (at < line.size() && (quoted || (line[at] != ' ' && line[at] != '\t'))) {
            std::size_t backslashes = 0;
            while (at < line.size() && line[at] == '\\') {
                ++backslashes;
                ++at;
            }
            if (at < line.size() && line[at] == '"') {
                word.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    word += '"';
                } else {
                    quoted = !quoted;
                }
                ++at;
            } else {
                word.append(backslashes, '\\');
                if (at < line.size() && (quoted || (line[at] != ' ' && line[at] != '\t'))) {
                    word += line[at];
                    ++at;
                }
            }
        }
        words.push_back(word);
    }
}

}  // namespace qel::testing
