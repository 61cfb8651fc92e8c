#include <qel_sync/text/utf16.hpp>

#include <cstddef>

#include <qel_sync/text/utf8.hpp>

namespace qel {

namespace {

void append_utf16(std::wstring& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<wchar_t>(c));
    } else {
        c -= 0x10000;
        out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
    }
}

std::wstring valid_utf8_to_utf16(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        append_utf16(out, next_code_point(text, i));
    }
    return out;
}

}  // namespace

std::wstring utf8_to_utf16_lossy(std::string_view text) {
    if (is_valid_utf8(text)) {
        return valid_utf8_to_utf16(text);
    }
    return valid_utf8_to_utf16(decode_utf8_lossy(text));
}

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Unpaired surrogates become kReplacement when `lossy`, else nothing.
std::optional<std::string> convert_utf16(std::wstring_view text, bool lossy) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Through char16_t: a wchar_t is wider than a code unit off Windows.
        char32_t c = static_cast<char16_t>(text[i]);
        if (c >= 0xD800 && c <= 0xDFFF) {
            const char32_t low =
                i + 1 < text.size() ? static_cast<char16_t>(text[i + 1]) : char32_t{0};
            if (c <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            } else if (lossy) {
                c = kReplacement;
            } else {
                return std::nullopt;
            }
        }
        append_utf8(out, c);
    }
    return out;
}

}  // namespace

std::optional<std::string> utf16_to_utf8(std::wstring_view text) {
    return convert_utf16(text, false);
}

std::string utf16_to_utf8_lossy(std::wstring_view text) {
    return *convert_utf16(text, true);
}

}  // namespace qel
