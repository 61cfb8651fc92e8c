#include "set_aside_win32.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <qel_sync/platform/long_path_win32.hpp>
#include <qel_sync/platform/unique_handle_win32.hpp>

namespace qel::tamber {
namespace {

constexpr std::wstring_view kAsideInfix = L".aside-";
constexpr std::size_t kHexDigits = 16;

struct AsideCopy {
    std::filesystem::path path;
    FILETIME written{};
};

bool is_hex(std::wstring_view text) {
    for (const wchar_t c : text) {
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) {
            return false;
        }
    }
    return true;
}

std::vector<AsideCopy> aside_copies(const std::filesystem::path& target) {
    const std::wstring prefix = target.filename().native() + std::wstring(kAsideInfix);
    const std::wstring pattern = win32_file_path(target.parent_path() / (prefix + L"*"));
    std::vector<AsideCopy> copies;
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        return copies;
    }
    do {
        const std::wstring_view name(found.cFileName);
        // The pattern also matches 8.3 short names and longer names; only
        // our own exact form counts.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
            name.size() == prefix.size() + kHexDigits && name.starts_with(prefix) &&
            is_hex(name.substr(prefix.size()))) {
            copies.push_back({target.parent_path() / std::wstring(name), found.ftLastWriteTime});
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return copies;
}

// Renames through a handle, so that the name is taken only from a copy that
// is not already deleted: a copy deleted while another program held it
// lingers until that program closes it, and moving it back would bring back
// a file that vanishes with that close.
bool move_back(const AsideCopy& copy, const std::filesystem::path& target) {
    const std::wstring source = win32_file_path(copy.path);
    const UniqueHandle file(CreateFileW(source.c_str(), DELETE | SYNCHRONIZE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return false;
    }
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(file.get(), FileStandardInfo, &standard, sizeof standard) ||
        standard.DeletePending) {
        return false;
    }
    const std::wstring destination = win32_file_path(target);
    const std::size_t name_bytes = destination.size() * sizeof(wchar_t);
    std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    // Never over a file that appeared in the meantime: that one is newer.
    rename->ReplaceIfExists = FALSE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(name_bytes);
    std::copy(destination.begin(), destination.end(), rename->FileName);
    return SetFileInformationByHandle(file.get(), FileRenameInfo, rename,
                                      static_cast<DWORD>(buffer.size())) != 0;
}

bool newer(const FILETIME& a, const FILETIME& b) {
    return CompareFileTime(&a, &b) > 0;
}

}  // namespace

std::filesystem::path aside_sibling(const std::filesystem::path& target) {
    thread_local std::mt19937_64 generator{[] {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }()};
    constexpr wchar_t hex_digits[] = L"0123456789abcdef";
    std::uint64_t bits = generator();
    std::wstring suffix(kHexDigits, L'0');
    for (auto it = suffix.rbegin(); it != suffix.rend(); ++it, bits >>= 4) {
        *it = hex_digits[bits & 0xF];
    }
    return target.parent_path() / (target.filename().native() + std::wstring(kAsideInfix) + suffix);
}

bool restore_aside_copy(const std::filesystem::path& target) {
    const std::wstring name = win32_file_path(target);
    if (GetFileAttributesW(name.c_str()) != INVALID_FILE_ATTRIBUTES ||
        GetLastError() != ERROR_FILE_NOT_FOUND) {
        return false;
    }
    std::vector<AsideCopy> copies = aside_copies(target);
    // Newest first: only a crash leaves more than one, and the newest holds
    // the last content saved.
    std::sort(copies.begin(), copies.end(),
              [](const AsideCopy& a, const AsideCopy& b) { return newer(a.written, b.written); });
    for (const AsideCopy& copy : copies) {
        if (move_back(copy, target)) {
            return true;
        }
    }
    return false;
}

}  // namespace qel::tamber
