/*
 * Builds the quoted forms used in failure messages. Each item passes through the UTF-8 decoder one
 * character at a time, and append_escaped decides whether it appears raw or escaped. Paths are
 * first turned into UTF-8 by the lossy conversion, so even an ill-formed name can be shown.
 */
#include "sync_fixtures/quoted_form.hpp"

#include <cstdio>

#include "sync_fixtures/native_text.hpp"
#include "sync_fixtures/utf8.hpp"

namespace qel::testing {
namespace {

// Controls, line and paragraph separators and the invisible format
// characters: the ones that would hide or garble a message if printed raw.
bool is_printable(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
        return false;
    }
    if (c == 0xAD || c == 0x061C || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
        (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
        (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) ||
        c == 0xFFFE || c == 0xFFFF) {
        return false;
    }
    return true;
}

// The short escapes are tried first, because tab, CR, LF and NUL would otherwise fail is_printable
// and come out in the longer hex form.
void append_escaped(std::string& out, char32_t c) {
    switch (c) {
        case U'\\':
            out += "\\\\";
            return;
        case U'"':
            out += "\\\"";
            return;
        case U'\t':
            out += "\\t";
            return;
        case U'\r':
            out += "\\r";
            return;
        case U'\n':
            out += "\\n";
            return;
        case U'\0':
            out += "\\0";
            return;
        default:
            break;
    }
    if (is_printable(c)) {
        fixture_append_utf8(out, c);
        return;
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(c));
    out += hex;
}

}  // namespace

std::string quote_text(std::string_view text) {
    std::string out = "\"";
    for (std::size_t pos = 0; pos < text.size();) {
        const DecodedChar decoded = fixture_decode_utf8_at(text, pos);
        // An ill-formed sequence arrives as U+FFFD, which counts as printable and is written raw.
        append_escaped(out, decoded.code_point);
        pos += decoded.length;
    }
    out += '"';
    return out;
}

std::string quote_path(const std::filesystem::path& path) {
    return quote_text(native_to_utf8_lossy(path.native()));
}

std::string list_form(std::span<const std::string> items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        out += quote_text(items[i]);
    }
    out += ']';
    return out;
}

}  // namespace qel::testing
