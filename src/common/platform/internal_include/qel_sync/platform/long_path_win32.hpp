#pragma once

// Win32 file functions refuse paths of MAX_PATH (260) characters or more,
// and directory creation anything from 248 on, unless the path carries the
// "\\?\" prefix, which turns off that limit (and all normalisation by the
// system) for the one call.

#include <filesystem>
#include <string>

namespace qel {

// Paths of this many characters or more get the prefix: the shorter limit,
// that of CreateDirectoryW, which leaves room for an 8.3 file name.
inline constexpr std::size_t kLongPathThreshold = 248;

// The form of `path` to hand to a Win32 file function: unchanged when its
// absolute form is shorter than kLongPathThreshold, else that absolute form,
// normalised ("." and ".." resolved, "/" turned into "\") and prefixed with
// "\\?\" ("\\?\UNC\" for a network path). A path that already has a device
// prefix ("\\?\", "\\.\") is returned unchanged.
std::wstring win32_file_path(const std::filesystem::path& path);

}  // namespace qel
