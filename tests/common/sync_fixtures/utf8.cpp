/*
 * Decodes, encodes, checks and trims Unicode text for the fixtures. Two decoders, one for UTF-8
 * and one for UTF-16, each return a code point, the units it took and whether it was well formed.
 * The conversion, checking and trimming functions are loops that advance by that length. It is at
 * least one even for ill-formed input, so the loops always end.
 */
#include "sync_fixtures/utf8.hpp"

namespace qel::testing {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool is_high_surrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool is_low_surrogate(char32_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Decodes the UTF-16 unit at `pos`; `length` 0 never happens.
DecodedChar decode_utf16_at(std::u16string_view text, std::size_t pos) {
    // The caller must pass a `pos` inside the text.
    const char32_t unit = text[pos];
    if (is_high_surrogate(unit) && pos + 1 < text.size() && is_low_surrogate(text[pos + 1])) {
        const char32_t low = text[pos + 1];
        // Each surrogate carries ten bits of the value above 0x10000: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = U+1F600.
        return {0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), 2, true};
    }
    if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
        return {kReplacement, 1, false};
    }
    return {unit, 1, true};
}

}  // namespace

// Takes the length and the first bits from the lead byte, then six bits from each continuation
// byte. `pos` must be less than the size of `bytes`.
DecodedChar fixture_decode_utf8_at(std::string_view bytes, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    if (lead < 0x80) {
        return {lead, 1, true};
    }
    std::size_t continuation = 0;
    char32_t code_point = 0;
    // The range allowed for the next continuation byte. Some lead bytes narrow it for the second
    // byte, which is enough to reject overlong forms, surrogates and values beyond U+10FFFF before
    // they are assembled.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuation = 1;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuation = 2;
        code_point = lead & 0x0F;
        if (lead == 0xE0) {
            low = 0xA0;  // overlong
        } else if (lead == 0xED) {
            high = 0x9F;  // surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuation = 3;
        code_point = lead & 0x07;
        if (lead == 0xF0) {
            low = 0x90;  // overlong
        } else if (lead == 0xF4) {
            high = 0x8F;  // beyond U+10FFFF
        }
    } else {
        // A stray continuation byte, C0 and C1 (which could only start overlong forms) and F5 to
        // FF end up here and are consumed singly.
        return {kReplacement, 1, false};
    }
    std::size_t length = 1;
    for (std::size_t i = 0; i < continuation; ++i) {
        if (pos + length >= bytes.size()) {
            return {kReplacement, length, false};
        }
        const auto byte = static_cast<unsigned char>(bytes[pos + length]);
        if (byte < low || byte > high) {
            // The offending byte is not counted, so the next call decodes it afresh: E2 82 41
            // gives one U+FFFD of length 2, then "A".
            return {kReplacement, length, false};
        }
        // For E2 82 AC the value goes from 0x2 to 0x82 to 0x20AC, the euro sign.
        code_point = (code_point << 6) | (byte & 0x3F);
        ++length;
        // The narrowed range applies to the second byte only; later ones may be anything from 80
        // to BF.
        low = 0x80;
        high = 0xBF;
    }
    return {code_point, length, true};
}

// Nothing is checked here: `c` must be a code point up to U+10FFFF and no surrogate, as the
// decoders above return.
void fixture_append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string fixture_lossy_utf8(std::string_view bytes) {
    std::string out;
    // Only a first guess at the size: one bad byte grows to the three bytes of U+FFFD.
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        const DecodedChar decoded = fixture_decode_utf8_at(bytes, pos);
        if (decoded.valid) {
            out.append(bytes.substr(pos, decoded.length));
        } else {
            fixture_append_utf8(out, kReplacement);
        }
        pos += decoded.length;
    }
    return out;
}

bool fixture_is_utf8(std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        const DecodedChar decoded = fixture_decode_utf8_at(bytes, pos);
        if (!decoded.valid) {
            return false;
        }
        pos += decoded.length;
    }
    return true;
}

// Walks forward only, so it never has to find a character's start from its end. `begin` is fixed
// at the first character that is not white space and `end` moves past each later one, which keeps
// inner spaces: " a b " gives begin 1, end 4. Text of white space alone leaves both at 0 and
// returns an empty string.
std::string fixture_trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool seen_content = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const DecodedChar decoded = fixture_decode_utf8_at(text, pos);
        if (!is_white_space(decoded.code_point)) {
            if (!seen_content) {
                begin = pos;
                seen_content = true;
            }
            end = pos + decoded.length;
        }
        pos += decoded.length;
    }
    return std::string(text.substr(begin, end - begin));
}

namespace {

// Each ill-formed unit either ends the conversion or, when `lossy`, becomes
// U+FFFD.
std::optional<std::string> convert_utf16_to_utf8(std::u16string_view text, bool lossy) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const DecodedChar decoded = decode_utf16_at(text, pos);
        if (!decoded.valid && !lossy) {
            return std::nullopt;
        }
        fixture_append_utf8(out, decoded.code_point);
        pos += decoded.length;
    }
    return out;
}

}  // namespace

std::optional<std::string> fixture_utf16_to_utf8(std::u16string_view text) {
    return convert_utf16_to_utf8(text, false);
}

std::string fixture_lossy_utf16_to_utf8(std::u16string_view text) {
    // With `lossy` set the conversion has no path to an empty optional, so the result can be
    // dereferenced unchecked.
    return *convert_utf16_to_utf8(text, true);
}

std::u16string fixture_utf8_to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const DecodedChar decoded = fixture_decode_utf8_at(text, pos);
        const char32_t c = decoded.code_point;
        if (c >= 0x10000) {
            // The reverse of the pairing in decode_utf16_at: U+1F600 less 0x10000 is 0xF600, whose
            // upper ten bits give D83D and lower ten DE00.
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
        pos += decoded.length;
    }
    return out;
}

}  // namespace qel::testing
