#include "tamber/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace qel::tamber {

namespace {

constexpr std::uint64_t high_bits = 0x8080808080808080ULL;

inline bool is_continuation(unsigned char byte) noexcept {
    return (byte & 0xC0U) == 0x80U;
}

}  // namespace

bool utf8_is_well_formed(std::string_view bytes) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    while (p != end) {
        // Settings files are mostly ASCII; skip it eight bytes at a time.
        if (end - p >= 8) {
            std::uint64_t chunk;
            std::memcpy(&chunk, p, sizeof chunk);
            if ((chunk & high_bits) == 0) {
                p += 8;
                continue;
            }
        }
        const unsigned char lead = *p;
        if (lead < 0x80U) {
            ++p;
            continue;
        }
        const auto left = end - p;
        if (lead >= 0xC2U && lead <= 0xDFU) {
            if (left < 2 || !is_continuation(p[1])) {
                return false;
            }
            p += 2;
        } else if (lead >= 0xE0U && lead <= 0xEFU) {
            if (left < 3 || !is_continuation(p[1]) || !is_continuation(p[2])) {
                return false;
            }
            // E0 needs A0..BF (no overlong form), ED needs 80..9F (no surrogate).
            if ((lead == 0xE0U && p[1] < 0xA0U) || (lead == 0xEDU && p[1] > 0x9FU)) {
                return false;
            }
            p += 3;
        } else if (lead >= 0xF0U && lead <= 0xF4U) {
            if (left < 4 || !is_continuation(p[1]) || !is_continuation(p[2]) ||
                !is_continuation(p[3])) {
                return false;
            }
            // F0 needs 90..BF (no overlong form), F4 needs 80..8F (<= U+10FFFF).
            if ((lead == 0xF0U && p[1] < 0x90U) || (lead == 0xF4U && p[1] > 0x8FU)) {
                return false;
            }
            p += 4;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace qel::tamber
