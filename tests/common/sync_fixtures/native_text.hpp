#pragma once

// Conversions between the platform's native strings (the byte strings of
// POSIX, the UTF-16 strings of Windows) and UTF-8 text.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qel::testing {

using NativeString = std::filesystem::path::string_type;

// Empty when the native string is not valid Unicode.
std::optional<std::string> native_to_utf8(const NativeString& native);
// Ill-formed parts replaced by U+FFFD; for messages only.
std::string native_to_utf8_lossy(const NativeString& native);
// `text` must be valid UTF-8.
NativeString utf8_to_native(std::string_view text);

// `before`, one unit that is never valid Unicode (a lone 0xFF byte is never
// UTF-8, a lone high surrogate never UTF-16), then `after`: for tests of how
// code copes with such names and values.
NativeString not_unicode(std::string_view before, std::string_view after);

// The path as UTF-8 text for a git argument; a path that is not valid
// Unicode ends the test.
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace qel::testing
