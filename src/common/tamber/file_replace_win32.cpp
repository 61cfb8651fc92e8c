#include <windows.h>

#include <vector>

#include "platform/unique_handle_win32.hpp"
#include "platform/win32_error.hpp"
#include "tamber/file_replace.hpp"

namespace qel::tamber {

namespace {

Unexpected<std::error_code> os_error(DWORD error) {
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
        // Callers test for this one portably.
        return unexpected(std::make_error_code(std::errc::file_exists));
    }
    return unexpected(win32_error(error));
}

UniqueHandle create_new(const std::filesystem::path& path) {
    return UniqueHandle(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
}

IoStatus write_and_flush(HANDLE file, std::string_view content);

// Writes, flushes to disk and closes; the first failure wins. The handle
// is closed on failure too, so that the file can be deleted.
IoStatus write_flush_close(UniqueHandle& file, std::string_view content) {
    auto status = write_and_flush(file.get(), content);
    if (!status) {
        file.reset();
        return status;
    }
    if (!file.close()) {
        return os_error(GetLastError());
    }
    return {};
}

IoStatus write_and_flush(HANDLE file, std::string_view content) {
    while (!content.empty()) {
        const DWORD chunk =
            content.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(content.size());
        DWORD written = 0;
        if (!WriteFile(file, content.data(), chunk, &written, nullptr)) {
            return os_error(GetLastError());
        }
        content.remove_prefix(written);
    }
    if (!FlushFileBuffers(file)) {
        return os_error(GetLastError());
    }
    return {};
}

// MoveFileExW would replace a symbolic link itself; replace the file it
// leads to instead. A link whose target is missing stays as it is.
std::filesystem::path resolve_links(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return path;
    }
    UniqueHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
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
        if (length < buffer.size()) {
            return std::filesystem::path(std::wstring(buffer.data(), length));
        }
        buffer.resize(length + 1);
    }
}

}  // namespace

IoStatus replace_file_atomically(const std::filesystem::path& path, std::string_view content) {
    const std::filesystem::path target = resolve_links(path);

    UniqueHandle file;
    std::filesystem::path temporary;
    for (int attempt = 0; !file; ++attempt) {
        temporary = temporary_sibling(target, GetCurrentProcessId());
        file = create_new(temporary);
        if (!file) {
            const DWORD error = GetLastError();
            if (error != ERROR_FILE_EXISTS || attempt == 16) {
                return os_error(error);
            }
        }
    }
    RemoveOnFailure cleanup(temporary);
    if (auto written = write_flush_close(file, content); !written) {
        return written;
    }
    if (!MoveFileExW(temporary.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return os_error(GetLastError());
    }
    cleanup.release();
    return {};
}

IoStatus write_new_file(const std::filesystem::path& path, std::string_view content) {
    UniqueHandle file = create_new(path);
    if (!file) {
        return os_error(GetLastError());
    }
    RemoveOnFailure cleanup(path);
    if (auto written = write_flush_close(file, content); !written) {
        return written;
    }
    cleanup.release();
    return {};
}

}  // namespace qel::tamber
