#pragma once

// UTF-8 handling for the fixtures' messages and for paths handed to git.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qel::testing {

// One step of a UTF-8 decoder: the code point at `pos` (U+FFFD when the bytes
// there are ill-formed) and how many bytes it took. An ill-formed sequence
// takes its maximal subpart, at least one byte, as the Unicode Standard
// recommends for replacement.
struct DecodedChar {
    char32_t code_point = 0;
    std::size_t length = 0;
    bool valid = false;
};
DecodedChar decode_utf8_at(std::string_view bytes, std::size_t pos);

void append_utf8(std::string& out, char32_t code_point);

// Every ill-formed sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// Removes characters with the Unicode White_Space property at both ends of
// valid UTF-8 text.
std::string trim_white_space(std::string_view text);

// Empty when the UTF-16 text holds an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(std::u16string_view text);
std::string utf16_to_utf8_lossy(std::u16string_view text);

// `text` must be valid UTF-8.
std::u16string utf8_to_utf16(std::string_view text);

}  // namespace qel::testing
