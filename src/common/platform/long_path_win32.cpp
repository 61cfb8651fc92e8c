#include <qel_sync/platform/long_path_win32.hpp>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string_view>

namespace qel {
namespace {

bool has_device_prefix(std::wstring_view path) {
    return path.size() >= 4 && (path[0] == L'\\' || path[0] == L'/') &&
           (path[1] == L'\\' || path[1] == L'/') && (path[2] == L'?' || path[2] == L'.') &&
           (path[3] == L'\\' || path[3] == L'/');
}

// GetFullPathNameW resolves against the current directory, turns "/" into
// "\" and removes "." and ".." components, which "\\?\" would keep
// literally.
std::wstring full_path(const std::wstring& path) {
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) {
            return path;
        }
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.resize(length);
    }
}

}  // namespace

std::wstring win32_file_path(const std::filesystem::path& path) {
    const std::wstring& native = path.native();
    if (native.empty() || has_device_prefix(native)) {
        return native;
    }
    // A relative path may be short while the directory it is resolved
    // against makes it long, so the absolute length decides.
    std::wstring full = full_path(native);
    if (full.size() < kLongPathThreshold) {
        return native;
    }
    if (full.size() >= 2 && full[0] == L'\\' && full[1] == L'\\') {
        return L"\\\\?\\UNC\\" + full.substr(2);
    }
    return L"\\\\?\\" + full;
}

}  // namespace qel
