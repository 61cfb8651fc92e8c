// Decoding with replacement and trimming, checked against properties that
// hold for every input and against a plain byte-at-a-time decoder written
// from the WHATWG algorithm (which replaces maximal ill-formed subparts).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <qel_sync/text/utf8.hpp>

namespace {

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void append_utf8(std::string& out, char32_t c) {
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

std::u32string reference_decode(std::string_view bytes) {
    std::u32string out;
    char32_t code_point = 0;
    int needed = 0;
    int seen = 0;
    unsigned lower = 0x80;
    unsigned upper = 0xBF;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (needed == 0) {
            ++i;
            if (byte <= 0x7F) {
                out += byte;
            } else if (byte >= 0xC2 && byte <= 0xDF) {
                needed = 1;
                code_point = byte & 0x1F;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                lower = byte == 0xE0 ? 0xA0 : 0x80;
                upper = byte == 0xED ? 0x9F : 0xBF;
                needed = 2;
                code_point = byte & 0xF;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                lower = byte == 0xF0 ? 0x90 : 0x80;
                upper = byte == 0xF4 ? 0x8F : 0xBF;
                needed = 3;
                code_point = byte & 0x7;
            } else {
                out += U'\uFFFD';
            }
            continue;
        }
        if (byte < lower || byte > upper) {
            // The offending byte is read again as the start of what follows.
            code_point = 0;
            needed = seen = 0;
            lower = 0x80;
            upper = 0xBF;
            out += U'\uFFFD';
            continue;
        }
        ++i;
        lower = 0x80;
        upper = 0xBF;
        code_point = (code_point << 6) | (byte & 0x3F);
        if (++seen == needed) {
            out += code_point;
            code_point = 0;
            needed = seen = 0;
        }
    }
    if (needed != 0) {
        out += U'\uFFFD';
    }
    return out;
}

// Occurrences of U+FFFD's encoding. Its lead byte 0xEF can never continue
// another sequence, so in the input too each occurrence decodes as one U+FFFD.
std::size_t count_replacement_characters(std::string_view text) {
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::size_t count = 0;
    for (std::size_t at = text.find(kReplacement); at != std::string_view::npos;
         at = text.find(kReplacement, at + kReplacement.size())) {
        ++count;
    }
    return count;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string decoded = qel::decode_utf8_lossy(bytes);

    const std::u32string code_points = reference_decode(bytes);
    std::string expected;
    for (const char32_t c : code_points) {
        append_utf8(expected, c);
    }
    check(decoded == expected);
    check(qel::is_valid_utf8(decoded));
    check(qel::is_valid_utf8(bytes) == (decoded == bytes));

    // The replacements the product made, counted in its own output: every
    // U+FFFD beyond those the input spelled out itself. Each stands for at
    // least one byte outside those spelled-out ones, and valid input gets none.
    const std::size_t spelled_out = count_replacement_characters(bytes);
    const std::size_t in_output = count_replacement_characters(decoded);
    check(in_output >= spelled_out);
    const std::size_t replacements = in_output - spelled_out;
    check(replacements <= size - 3 * spelled_out);
    check((replacements == 0) == qel::is_valid_utf8(bytes));

    const std::string_view trimmed = qel::trim_white_space(decoded);
    check(trimmed.data() >= decoded.data() &&
          trimmed.data() + trimmed.size() <= decoded.data() + decoded.size());
    check(qel::trim_white_space(trimmed) == trimmed);
    const std::u32string trimmed_points = reference_decode(trimmed);
    if (!trimmed_points.empty()) {
        check(!is_white_space(trimmed_points.front()));
        check(!is_white_space(trimmed_points.back()));
    }
    // Only white space was removed: the decoded text is the trimmed text
    // with white space around it.
    std::size_t first = 0;
    while (first < code_points.size() && is_white_space(code_points[first])) {
        ++first;
    }
    std::size_t last = code_points.size();
    while (last > first && is_white_space(code_points[last - 1])) {
        --last;
    }
    check(trimmed_points == code_points.substr(first, last - first));
    return 0;
}
