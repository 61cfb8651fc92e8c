#include "output/shown_text.hpp"

#include <qel_sync/text/utf8.hpp>

namespace qel::cli {

namespace {

constexpr std::string_view kPlainWindowsCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789\\/._-:+,=";

constexpr std::string_view kPlainShellCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-:+,=@%";

void append_hex_escape(std::string& out, unsigned char byte) {
    constexpr std::string_view kDigits = "0123456789abcdef";
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0f];
}

bool is_control(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

// Calls `text(bytes)` for each well-formed character that is no control
// character and `raw(byte)` for every other byte.
template <class Text, class Raw>
void for_each_piece(std::string_view name, Text text, Raw raw) {
    const auto* begin = reinterpret_cast<const unsigned char*>(name.data());
    const auto* end = begin + name.size();
    for (const unsigned char* p = begin; p < end;) {
        std::size_t length = *p < 0x80 ? 1 : well_formed_sequence_length(p, end);
        if (length == 0) {
            raw(*p++);
            continue;
        }
        const std::string_view piece(reinterpret_cast<const char*>(p), length);
        std::size_t at = 0;
        if (is_control(next_code_point(piece, at))) {
            for (const char byte : piece) {
                raw(static_cast<unsigned char>(byte));
            }
        } else {
            text(piece);
        }
        p += length;
    }
}

bool needs_escapes(std::string_view word) {
    bool escapes = false;
    for_each_piece(
        word, [](std::string_view) {}, [&](unsigned char) { escapes = true; });
    return escapes;
}

}  // namespace

std::string shown_name(std::string_view name) {
    std::string out;
    for_each_piece(
        name, [&](std::string_view piece) { out += piece; },
        [&](unsigned char byte) { append_hex_escape(out, byte); });
    return out;
}

std::string with_names_shown(std::string text, std::initializer_list<std::string_view> names) {
    for (const std::string_view name : names) {
        const std::string shown = shown_name(name);
        if (name.empty() || shown == name) {
            continue;
        }
        for (std::size_t at = text.find(name); at != std::string::npos;
             at = text.find(name, at + shown.size())) {
            text.replace(at, name.size(), shown);
        }
    }
    return text;
}

std::string shell_quoted(std::string_view word) {
    if (!word.empty() && word.find_first_not_of(kPlainShellCharacters) == std::string_view::npos) {
        return std::string(word);
    }
    if (!needs_escapes(word)) {
        std::string out = "'";
        for (const char c : word) {
            out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        return out + "'";
    }
    // Inside $'...' only the backslash and the single quote are special
    // besides the escapes themselves.
    std::string out = "$'";
    for_each_piece(
        word,
        [&](std::string_view piece) {
            for (const char c : piece) {
                if (c == '\\' || c == '\'') {
                    out += '\\';
                }
                out += c;
            }
        },
        [&](unsigned char byte) { append_hex_escape(out, byte); });
    return out + "'";
}

std::string windows_shell_quoted(std::string_view word) {
    if (!word.empty() &&
        word.find_first_not_of(kPlainWindowsCharacters) == std::string_view::npos) {
        return std::string(word);
    }
    std::string out = "\"";
    for_each_piece(
        word,
        [&](std::string_view piece) {
            for (const char c : piece) {
                out += c == '"' ? std::string("\"\"") : std::string(1, c);
            }
        },
        [&](unsigned char byte) { append_hex_escape(out, byte); });
    return out + "\"";
}

}  // namespace qel::cli
