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

// The path as UTF-8 text for a git argument; a path that is not valid
// Unicode ends the test.
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace qel::testing
