#include "sync_fixtures/native_text.hpp"

#include <type_traits>

#include "sync_fixtures/fixture_failure.hpp"
#include "sync_fixtures/quoted_form.hpp"
#include "sync_fixtures/utf8.hpp"

namespace qel::testing {
namespace {

// Windows paths are UTF-16 in wchar_t units; everywhere else they are bytes.
constexpr bool kNativeIsWide = std::is_same_v<NativeString::value_type, wchar_t>;

std::u16string to_u16(const NativeString& native) {
    return std::u16string(native.begin(), native.end());
}

}  // namespace

std::optional<std::string> native_to_utf8(const NativeString& native) {
    if constexpr (kNativeIsWide) {
        return utf16_to_utf8(to_u16(native));
    } else {
        if (!is_valid_utf8(native)) {
            return std::nullopt;
        }
        return std::string(native);
    }
}

std::string native_to_utf8_lossy(const NativeString& native) {
    if constexpr (kNativeIsWide) {
        return utf16_to_utf8_lossy(to_u16(native));
    } else {
        return decode_utf8_lossy(native);
    }
}

NativeString utf8_to_native(std::string_view text) {
    if constexpr (kNativeIsWide) {
        const std::u16string wide = utf8_to_utf16(text);
        return NativeString(wide.begin(), wide.end());
    } else {
        return NativeString(text);
    }
}

std::string path_to_utf8(const std::filesystem::path& path) {
    std::optional<std::string> text = native_to_utf8(path.native());
    if (!text) {
        fail_test("path is not valid Unicode: " + quote_path(path));
    }
    return *std::move(text);
}

}  // namespace qel::testing
