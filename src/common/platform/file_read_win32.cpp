#include <windows.h>

#include <string>

#include <qel_sync/platform/error_code_win32.hpp>
#include <qel_sync/platform/file_read.hpp>
#include <qel_sync/platform/long_path_win32.hpp>
#include <qel_sync/platform/unique_handle_win32.hpp>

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
    // A name that leads to a pipe or a device has no whole content to read.
    if (GetFileType(file.get()) != FILE_TYPE_DISK) {
        return read_failure(ERROR_INVALID_FUNCTION);
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) {
        return read_failure(GetLastError());
    }
    const auto reported = size.QuadPart > 0 ? static_cast<std::uint64_t>(size.QuadPart) : 0;
    return detail::read_to_end(
        reported, max_size,
        [&file](char* into, std::size_t room) -> Result<std::size_t, FileReadError> {
            const DWORD chunk = room > 0x40000000 ? 0x40000000 : static_cast<DWORD>(room);
            DWORD count = 0;
            if (!ReadFile(file.get(), into, chunk, &count, nullptr)) {
                return read_failure(GetLastError());
            }
            return std::size_t{count};
        });
}

}  // namespace qel
