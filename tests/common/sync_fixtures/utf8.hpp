#pragma once

// UTF-8 handling for the fixtures' messages and for paths handed to git.
// The library has its own decoder, validator, trimming and UTF-16
// conversion; this is a second, independent copy on purpose, because the
// fixtures use nothing of the library, so that a fault in the library cannot
// hide in the fixtures that check it. Every name here starts with "fixture_"
// so that no call can reach the library's function of the same purpose by
// mistake.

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
DecodedChar fixture_decode_utf8_at(std::string_view bytes, std::size_t pos);

void fixture_append_utf8(std::string& out, char32_t code_point);

// Every ill-formed sequence replaced by U+FFFD.
std::string fixture_lossy_utf8(std::string_view bytes);

bool fixture_is_utf8(std::string_view bytes);

// Removes characters with the Unicode White_Space property at both ends of
// valid UTF-8 text.
std::string fixture_trim_white_space(std::string_view text);

// Empty when the UTF-16 text holds an unpaired surrogate.
std::optional<std::string> fixture_utf16_to_utf8(std::u16string_view text);
std::string fixture_lossy_utf16_to_utf8(std::u16string_view text);

// `text` must be valid UTF-8.
std::u16string fixture_utf8_to_utf16(std::string_view text);

}  // namespace qel::testing
