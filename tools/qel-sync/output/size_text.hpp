#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qel::cli {

// A file size: a whole number of bytes, or one followed by K, M or G
// (1024, 1024², 1024³ bytes; lower case too): "500000", "10M". Nothing else
// is taken (no sign, no space, no fraction), nor a size that overflows.
std::optional<std::uint64_t> parse_size(std::string_view text);

}  // namespace qel::cli
