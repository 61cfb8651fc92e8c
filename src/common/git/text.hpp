#pragma once

#include <string>
#include <string_view>

namespace qel {

// Reads `bytes` as UTF-8 and replaces each maximal ill-formed subpart with
// U+FFFD, as the Unicode Standard recommends. Never fails.
std::string decode_utf8_lossy(std::string_view bytes);

// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Removes characters with the Unicode White_Space property from both ends of
// valid UTF-8 text.
std::string_view trim_white_space(std::string_view text);

}  // namespace qel
