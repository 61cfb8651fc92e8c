/*
 * Converts between the platform's native strings and UTF-8 by overload resolution: the public
 * functions pass a NativeString on, and its type picks the byte or the wide helper. Strict
 * conversion reports bad input as an empty optional, which path_to_utf8 turns into a test failure,
 * while the lossy one always yields text for messages.
 */
#include "sync_fixtures/native_text.hpp"

#include "sync_fixtures/fixture_failure.hpp"
#include "sync_fixtures/quoted_form.hpp"
#include "sync_fixtures/utf8.hpp"

namespace qel::testing {
namespace {

// Native strings are bytes on POSIX and UTF-16 in wchar_t units on Windows;
// overloads pick the right conversion and the other one goes unused.

[[maybe_unused]] std::optional<std::string> to_utf8(const std::string& bytes) {
    if (!fixture_is_utf8(bytes)) {
        return std::nullopt;
    }
    return bytes;
}

[[maybe_unused]] std::optional<std::string> to_utf8(const std::wstring& wide) {
    // The copy goes unit by unit, so surrogate pairs arrive intact and pairing is judged by the
    // UTF-16 decoder.
    return fixture_utf16_to_utf8(std::u16string(wide.begin(), wide.end()));
}

[[maybe_unused]] std::string to_utf8_lossy(const std::string& bytes) {
    return fixture_lossy_utf8(bytes);
}

[[maybe_unused]] std::string to_utf8_lossy(const std::wstring& wide) {
    return fixture_lossy_utf16_to_utf8(std::u16string(wide.begin(), wide.end()));
}

[[maybe_unused]] void from_utf8(std::string_view text, std::string& native) {
    native = text;
}

[[maybe_unused]] void from_utf8(std::string_view text, std::wstring& native) {
    const std::u16string wide = fixture_utf8_to_utf16(text);
    native.assign(wide.begin(), wide.end());
}

}  // namespace

std::optional<std::string> native_to_utf8(const NativeString& native) {
    return to_utf8(native);
}

std::string native_to_utf8_lossy(const NativeString& native) {
    return to_utf8_lossy(native);
}

NativeString utf8_to_native(std::string_view text) {
    NativeString native;
    from_utf8(text, native);
    return native;
}

NativeString not_unicode(std::string_view before, std::string_view after) {
    using Unit = NativeString::value_type;
    NativeString value = utf8_to_native(before);
    // If `after` begins beyond U+FFFF, its first UTF-16 unit is a high surrogate, so the unit
    // added here still finds no low surrogate to pair with.
    value.push_back(static_cast<Unit>(sizeof(Unit) == 1 ? 0xFF : 0xD800));
    value += utf8_to_native(after);
    return value;
}

std::string path_to_utf8(const std::filesystem::path& path) {
    std::optional<std::string> text = native_to_utf8(path.native());
    if (!text) {
        // quote_path uses the lossy conversion, so it can show the very path that failed here.
        fail_test("path is not valid Unicode: " + quote_path(path));
    }
    return *std::move(text);
}

}  // namespace qel::testing
