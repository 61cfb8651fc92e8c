/*
 * Hands a path's native string to the lossy_text overload for its character type, narrow or wide,
 * so a build uses one of the two and the other stays unused.
 */
#include "shown_path.hpp"

#include <string_view>

#include <qel_sync/text/utf16.hpp>
#include <qel_sync/text/utf8.hpp>

namespace qel {

namespace {

// A lone surrogate cannot be carried by UTF-8: each such unit is shown as
// U+FFFD, everything else as it is.
[[maybe_unused]] std::string lossy_text(std::string_view bytes) {
    return decode_utf8_lossy(bytes);
}

[[maybe_unused]] std::string lossy_text(std::wstring_view units) {
    // The loop below runs only when the strict conversion rejects the text.
    if (auto whole = utf16_to_utf8(units)) {
        return *std::move(whole);
    }
    std::string shown;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const auto unit = static_cast<char32_t>(units[i]);
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        // A high surrogate forms a pair only with a low one right after it: D83D DE00 gives 10000
        // + (3D << 10) + 200 = 1F600, all in hex. The extra increment then skips the low half.
        if (high && i + 1 < units.size()) {
            const auto next = static_cast<char32_t>(units[i + 1]);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                append_utf8(shown, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                ++i;
                continue;
            }
        }
        append_utf8(shown, high || low ? char32_t{0xFFFD} : unit);
    }
    return shown;
}

}  // namespace

std::string shown_path(const std::filesystem::path& path) {
    return lossy_text(path.native());
}

}  // namespace qel
