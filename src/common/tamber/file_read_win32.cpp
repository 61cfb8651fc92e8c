#include <windows.h>

#include <string>

#include "platform/long_path_win32.hpp"
#include "platform/unique_handle_win32.hpp"
#include "platform/win32_error.hpp"
#include "tamber/file_read.hpp"
#include "tamber/set_aside_win32.hpp"

namespace qel::tamber {

namespace {

Unexpected<FileReadError> read_failure(DWORD error) {
    const bool not_found = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    return unexpected(FileReadError{not_found, win32_error(error)});
}

UniqueHandle open_for_reading(const std::wstring& name) {
    // Sharing read, write and delete keeps a load from blocking other
    // programs that have the file open, and a save (ours too) from being
    // refused while we read.
    return UniqueHandle(CreateFileW(name.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

}  // namespace

Result<std::string, FileReadError> read_whole_file(const std::filesystem::path& path) {
    const std::wstring name = win32_file_path(path);
    UniqueHandle file = open_for_reading(name);
    // A save that set the old file aside and then stopped (a crash between
    // two renames) left it under another name: put it back first.
    if (!file && GetLastError() == ERROR_FILE_NOT_FOUND && restore_aside_copy(path)) {
        file = open_for_reading(name);
    }
    if (!file) {
        return read_failure(GetLastError());
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) {
        return read_failure(GetLastError());
    }
    std::string content;
    content.resize(size.QuadPart > 0 ? static_cast<std::size_t>(size.QuadPart) + 1 : 4096);
    std::size_t filled = 0;
    for (;;) {
        if (filled == content.size()) {
            content.resize(content.size() * 2);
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

}  // namespace qel::tamber
