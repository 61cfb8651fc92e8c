#include "service/unit_name.hpp"

#include <array>

namespace qel::cli {

namespace {

bool kept_as_is(char c, bool first) {
    if (c == '.') {
        return !first;  // a leading dot would make a hidden file of the unit
    }
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
           c == '_';
}

void append_escaped(std::string& out, char c) {
    static constexpr std::array<char, 16> kHex{'0', '1', '2', '3', '4', '5', '6', '7',
                                               '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    const auto byte = static_cast<unsigned char>(c);
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xf];
}

}  // namespace

std::string escaped_unit_path(std::string_view absolute_path) {
    // The path's components, without the empty ones that duplicate,
    // leading and trailing slashes make.
    std::string simple;
    std::size_t at = 0;
    while (at < absolute_path.size()) {
        const std::size_t slash = absolute_path.find('/', at);
        const std::size_t end = slash == std::string_view::npos ? absolute_path.size() : slash;
        if (end > at) {
            if (!simple.empty()) {
                simple += '/';
            }
            simple += absolute_path.substr(at, end - at);
        }
        at = end + 1;
    }
    if (simple.empty()) {
        return "-";
    }
    std::string out;
    for (std::size_t i = 0; i < simple.size(); ++i) {
        const char c = simple[i];
        if (c == '/') {
            out += '-';
        } else if (kept_as_is(c, i == 0)) {
            out += c;
        } else {
            append_escaped(out, c);
        }
    }
    return out;
}

std::string windows_safe_name(std::string_view escaped_path) {
    std::string name(escaped_path);
    for (char& c : name) {
        if (c == '\\' || c == ':') {
            c = '_';
        }
    }
    return name;
}

}  // namespace qel::cli
