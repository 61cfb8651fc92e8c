#include <windows.h>

#include <string>

#include <qel_sync/platform/file_read.hpp>
#include <qel_sync/platform/long_path_win32.hpp>
#include <qel_sync/platform/unique_handle_win32.hpp>
#include <qel_sync/platform/win32_error.hpp>

#include "file_read_buffer.hpp"

namespace qel {

namespace {

Unexpected<FileReadError> read_failure(DWORD error) {
    const bool not_found = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return unexpected(FileReadError{not_found, win32_error(error)});
}

}  // namespace

Result<std::string, FileReadError> read_whole_file(const std::filesystem::path& path,
                                                   std::size_t max_size) {
    // Sharing read, write and delete keeps a read from blocking other
    // programs that have the file open, and a replacement of the file (ours
    // too) from being refused while we read.
    UniqueHandle file(CreateFileW(win32_file_path(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return read_failure(GetLastError());
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) {
        return read_failure(GetLastError());
    }
    std::string content;
    content.resize(detail::initial_read_size(
        size.QuadPart > 0 ? static_cast<std::uint64_t>(size.QuadPart) : 0, max_size));
    std::size_t filled = 0;
    for (;;) {
        if (filled > max_size) {
            return unexpected(
                FileReadError{false, std::make_error_code(std::errc::file_too_large)});
        }
        if (filled == content.size()) {
            content.resize(detail::grown_read_size(content.size(), max_size));
        }
        const std::size_t room = content.size() - filled;
        const DWORD chunk = room > 0x40000000 ? 0x40000000 : static_cast<DWORD>(room);
        DWORD count = 0;
        if (!ReadFile(file.get(), content.data() + filled, chunk, &count, nullptr)) {
            return read_failure(GetLastError());
        }
        if (count == 0) {
            break;
        }
        filled += count;
    }
    content.resize(filled);
    return content;
}

}  // namespace qel
