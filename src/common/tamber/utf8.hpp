#pragma once

#include <string_view>

namespace qel::tamber {

// True when `bytes` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no cut-off sequence.
bool utf8_is_well_formed(std::string_view bytes) noexcept;

}  // namespace qel::tamber
