/*
 * Win32 calls behind the store's file handling. Each function passes its path through
 * win32_file_path before the system sees it, while recursion and returned names keep the caller's
 * form. Link resolution never reports an error here: whatever it cannot follow comes back as the
 * path it was given.
 */
#include <windows.h>

#include <vector>

#include <qel_sync/platform/error_code_win32.hpp>
#include <qel_sync/platform/long_path_win32.hpp>
#include <qel_sync/platform/unique_handle_win32.hpp>

#include "file_system.hpp"

namespace qel::tamber {

bool entry_exists(const std::filesystem::path& path) {
    return GetFileAttributesW(win32_file_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::error_code make_directories(const std::filesystem::path& dir) {
    if (dir.empty()) {
        return {};
    }
    const std::wstring name = win32_file_path(dir);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                   ? std::error_code()
                   : std::make_error_code(std::errc::not_a_directory);
    }
    // Parents first; a root ("C:\", "\\server\share\") is taken as given.
    const auto parent = dir.parent_path();
    // For the relative path a\b this recurses to a, then to the empty path, which succeeds at
    // once; a is then created before a\b.
    if (dir.has_relative_path() && parent != dir) {
        if (const auto error = make_directories(parent)) {
            return error;
        }
    }
    // Another process may have created the name since the attributes were read; that counts as
    // success.
    if (!CreateDirectoryW(name.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return last_win32_error();
    }
    return {};
}

std::vector<std::filesystem::path> directory_entry_names(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> names;
    const std::wstring pattern =
        win32_file_path(dir.empty() ? std::filesystem::path(L"*") : dir / L"*");
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        return names;
    }
    // The first entry arrives with the search handle, so it is handled before the next is asked
    // for.
    do {
        const std::wstring_view name(found.cFileName);
        if (name != L"." && name != L"..") {
            names.emplace_back(std::wstring(name));
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

void remove_file(const std::filesystem::path& path) noexcept {
    DeleteFileW(win32_file_path(path).c_str());
}

// MoveFileExW would replace a symbolic link itself; the file it leads to is
// what a save replaces. A link whose target is missing stays as it is.
Result<std::filesystem::path, std::error_code> resolve_links(const std::filesystem::path& path) {
    const std::wstring name = win32_file_path(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return path;
    }
    // Opened without FILE_FLAG_OPEN_REPARSE_POINT, so the handle is on the link's target, and a
    // dangling link fails here. Backup semantics are needed to open a directory.
    UniqueHandle file(CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) {
        return path;
    }
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetFinalPathNameByHandleW(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            return path;
        }
        // On success the length leaves out the terminating null; when the buffer is too small it
        // is the size needed, null included. So a length below the buffer's size means the name
        // fitted, and otherwise the loop grows the buffer and asks again.
        if (length < buffer.size()) {
            return std::filesystem::path(std::wstring(buffer.data(), length));
        }
        buffer.resize(length + 1);
    }
}

}  // namespace qel::tamber
