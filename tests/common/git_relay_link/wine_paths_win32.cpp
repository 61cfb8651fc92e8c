/*
 * Turns Windows drive paths into the Linux names Wine gives them, and other text into UTF-8. A
 * path is first recognised by its form, then made absolute and normalised, then offered to Wine,
 * with trailing components cut off until Wine knows the rest. If any step gives no answer,
 * linux_text_of falls back to the plain text.
 */
#include "wine_paths_win32.hpp"

#include <windows.h>

#include "sync_fixtures/utf8.hpp"

namespace qel::git_standin {
namespace {

constexpr std::wstring_view kVerbatimPrefix = L"\\\\?\\";

bool is_separator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

bool is_plain_drive_path(std::wstring_view text) {
    const bool letter = (text.size() >= 3) && ((text[0] >= L'A' && text[0] <= L'Z') ||
                                               (text[0] >= L'a' && text[0] <= L'z'));
    return letter && text[1] == L':' && is_separator(text[2]);
}

std::string utf8_of(std::wstring_view text) {
    // wchar_t is 16 bits wide on Windows, so the units can be viewed as UTF-16 unchanged.
    return testing::fixture_lossy_utf16_to_utf8(
        std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

// Wine's own answer, exported by its kernel32 for exactly this purpose.
std::optional<std::string> wine_unix_name(const std::wstring& path) {
    using UnixNameFunction = char*(CDECL*)(const wchar_t*);
    // Looked up once per process. Real Windows has no such export, so the pointer stays null and
    // each lookup comes back empty.
    static const UnixNameFunction unix_name = [] {
        const HMODULE kernel32 = ::GetModuleHandleW(L"kernel32.dll");
        const FARPROC found =
            kernel32 == nullptr ? nullptr : ::GetProcAddress(kernel32, "wine_get_unix_file_name");
        // void(*)() is the conversion GCC accepts between function types.
        return reinterpret_cast<UnixNameFunction>(reinterpret_cast<void (*)()>(found));
    }();
    if (unix_name == nullptr) {
        return std::nullopt;
    }
    char* name = unix_name(path.c_str());
    if (name == nullptr) {
        return std::nullopt;
    }
    // Wine allocates the name on the process heap, so it is copied and then released there.
    std::string result(name);
    ::HeapFree(::GetProcessHeap(), 0, name);
    return result;
}

// The path as Windows itself would resolve it: "." and ".." taken out
// lexically and "/" read as "\". A verbatim "\\?\" path is taken as it is,
// as Windows does.
std::optional<std::wstring> full_path(std::wstring_view path) {
    if (path.starts_with(kVerbatimPrefix)) {
        return std::wstring(path);
    }
    const std::wstring text(path);
    const DWORD size = ::GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        return std::nullopt;
    }
    std::wstring full(size, L'\0');
    const DWORD length = ::GetFullPathNameW(text.c_str(), size, full.data(), nullptr);
    // The size from the first call includes the terminator; a length not below it means the buffer
    // no longer fits the result.
    if (length == 0 || length >= size) {
        return std::nullopt;
    }
    full.resize(length);
    return full;
}

}  // namespace

bool is_windows_drive_path(std::wstring_view text) {
    if (text.starts_with(kVerbatimPrefix)) {
        text.remove_prefix(kVerbatimPrefix.size());
    }
    return is_plain_drive_path(text);
}

std::optional<std::string> linux_path_of(std::wstring_view windows_path) {
    if (!is_windows_drive_path(windows_path)) {
        return std::nullopt;
    }
    const std::optional<std::wstring> full = full_path(windows_path);
    if (!full) {
        return std::nullopt;
    }
    // Wine names a missing last component but not a missing directory above
    // it, so the missing part is carried over by hand.
    std::wstring head = *full;
    std::string tail;
    // If Wine knows Z:\a\b as /a/b but cannot name Z:\a\b\c\d, two rounds move "d" and then "c"
    // into the tail, and the result is /a/b/c/d.
    while (true) {
        if (std::optional<std::string> name = wine_unix_name(head)) {
            std::string result = std::move(*name);
            if (!tail.empty() && !result.ends_with('/')) {
                result += '/';
            }
            result += tail;
            // A trailing separator yields an empty component when cut and so vanishes from the
            // tail; it is put back here. back() is valid because a drive path has at least three
            // characters.
            if (is_separator(windows_path.back()) && !result.ends_with('/')) {
                result += '/';
            }
            return result;
        }
        const std::size_t separator = head.find_last_of(L"\\/");
        // The root is "C:\" or "\\?\C:\", 3 or 7 characters. In "C:\x" the last separator is at
        // index 2, below 3, so the search stops instead of cutting into the root.
        const std::size_t root_length = head.starts_with(kVerbatimPrefix) ? 7 : 3;
        if (separator == std::wstring::npos || separator < root_length) {
            return std::nullopt;
        }
        const std::string component = utf8_of(std::wstring_view(head).substr(separator + 1));
        tail = tail.empty() ? component : component + "/" + tail;
        head.resize(separator);
    }
}

LinuxText linux_text_of(std::wstring_view text) {
    if (std::optional<std::string> path = linux_path_of(text)) {
        return {std::move(*path), true};
    }
    return {utf8_of(text), false};
}

}  // namespace qel::git_standin
