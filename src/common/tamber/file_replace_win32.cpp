#include <windows.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <qel_sync/platform/error_code_win32.hpp>
#include <qel_sync/platform/long_path_win32.hpp>
#include <qel_sync/platform/unique_handle_win32.hpp>

#include "file_replace.hpp"
#include "file_security_win32.hpp"
#include "file_system.hpp"
#include "set_aside_win32.hpp"

// mingw-w64 declares these only for _WIN32_WINNT 0x0A000002 and later.
#ifndef FILE_RENAME_FLAG_REPLACE_IF_EXISTS
#define FILE_RENAME_FLAG_REPLACE_IF_EXISTS 0x00000001
#endif
#ifndef FILE_RENAME_FLAG_POSIX_SEMANTICS
#define FILE_RENAME_FLAG_POSIX_SEMANTICS 0x00000002
#endif

namespace qel::tamber {

namespace {

constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);

// A virus scanner, an indexer or a backup agent that has the file open
// without delete sharing usually lets go within moments; these pauses
// (310 ms in all) wait for that before a save gives up.
constexpr std::array<DWORD, 5> kRetryPauses{10, 20, 40, 80, 160};

Unexpected<std::error_code> os_error(DWORD error) {
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
        // Callers test for this one portably.
        return unexpected(std::make_error_code(std::errc::file_exists));
    }
    return unexpected(win32_error(error));
}

bool is_held_elsewhere(DWORD error) {
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
}

// A file this save created: closed, then deleted on destruction unless
// kept. Deleted by its Win32 name, so that a long path is reached too.
struct NewFile {
    UniqueHandle handle;
    std::wstring name;
    bool keep = false;

    NewFile() = default;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile() {
        handle.reset();
        if (!keep && !name.empty()) {
            DeleteFileW(name.c_str());
        }
    }
};

// DELETE access lets the file be renamed through this very handle.
UniqueHandle create_new(const std::wstring& name, SECURITY_ATTRIBUTES* security = nullptr) {
    return UniqueHandle(CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, 0, security, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool is_read_only(const std::wstring& name) {
    const DWORD attributes = GetFileAttributesW(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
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

// Closes now; a failure to close a written file can be the first sign of a
// failed write.
IoStatus close_file(UniqueHandle& file) {
    if (!file.close()) {
        return os_error(GetLastError());
    }
    return {};
}

// Windows 10 (1607) and later: renames the open file over the target even
// while other programs hold the target open, as long as they share delete
// access, since the old file only loses its name. Returns the Win32 error,
// or 0.
DWORD posix_rename(HANDLE file, const std::wstring& target) {
    const std::size_t name_bytes = target.size() * sizeof(wchar_t);
    std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(name_bytes);
    std::copy(target.begin(), target.end(), rename->FileName);
    if (!SetFileInformationByHandle(file, kFileRenameInfoEx, rename,
                                    static_cast<DWORD>(buffer.size()))) {
        return GetLastError();
    }
    return 0;
}

// Where the POSIX-semantics rename is missing (before Windows 10 1607, on
// file systems without it such as FAT, and in Wine 8, which answers
// STATUS_NOT_IMPLEMENTED): MoveFileExW, which refuses to replace a file that
// anyone holds open, even with delete sharing. That holder's sharing does
// allow renaming the held file aside, though, so the new file can take the
// free name; the aside copy is then deleted and goes away once the holder
// closes it. The target is missing only between two renames, and a read
// that finds the aside copy, its temporary file and no target puts it back
// (restore_aside_copy). Returns the Win32 error, or 0.
DWORD move_into_place(NewFile& temporary, const std::filesystem::path& temporary_path,
                      const std::filesystem::path& target) {
    const std::wstring target_name = win32_file_path(target);
    if (MoveFileExW(temporary.name.c_str(), target_name.c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return 0;
    }
    const DWORD refused = GetLastError();
    // A file made read-only since the save looked: setting it aside would
    // get round that.
    if (!is_held_elsewhere(refused) || is_read_only(target_name)) {
        return refused;
    }
    const std::wstring aside = win32_file_path(aside_sibling(target, temporary_path));
    if (!MoveFileExW(target_name.c_str(), aside.c_str(), 0)) {
        // Held without delete sharing, or refused for a reason that is not
        // a holder at all: the first answer says more.
        const DWORD error = GetLastError();
        return is_held_elsewhere(error) ? error : refused;
    }
    if (!MoveFileExW(temporary.name.c_str(), target_name.c_str(), MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = GetLastError();
        // Most likely another saver's file took the free name: that save
        // won, and this one fails leaving nothing behind. Its copy goes
        // back where no file is, and is removed where one is.
        if (!MoveFileExW(aside.c_str(), target_name.c_str(), MOVEFILE_WRITE_THROUGH)) {
            if (entry_exists(target)) {
                DeleteFileW(aside.c_str());
            } else {
                // Neither move worked and no file is there: the copy and
                // the temporary file stay as a crash would leave them, so
                // that a read after this process has ended puts the copy
                // back.
                temporary.keep = true;
            }
        }
        return error;
    }
    // A failure leaves an old copy beside the file, nothing worse.
    DeleteFileW(aside.c_str());
    return 0;
}

}  // namespace

IoStatus replace_file_atomically(const std::filesystem::path& path, std::string_view content,
                                 const std::function<IoStatus()>& before_rename) {
    const std::filesystem::path target = *resolve_links(path);
    const std::wstring target_name = win32_file_path(target);
    // A read-only file is the user's way of freezing it. Windows would
    // refuse the replacement only after the retries below, and some
    // renames (Wine's MoveFileExW) replace it anyway.
    if (is_read_only(target_name)) {
        return os_error(ERROR_ACCESS_DENIED);
    }

    NewFile temporary;
    std::filesystem::path temporary_path;
    for (int attempt = 0; !temporary.handle; ++attempt) {
        temporary_path = temporary_sibling(target, GetCurrentProcessId());
        const std::wstring name = win32_file_path(temporary_path);
        temporary.handle = create_new(name);
        if (!temporary.handle) {
            const DWORD error = GetLastError();
            if (error != ERROR_FILE_EXISTS || attempt == 16) {
                return os_error(error);
            }
        } else {
            temporary.name = name;
        }
    }
    if (auto written = write_and_flush(temporary.handle.get(), content); !written) {
        return written;
    }
    if (before_rename) {
        if (auto ready = before_rename(); !ready) {
            return ready;
        }
    }

    bool posix_rename_available = true;
    for (std::size_t attempt = 0;; ++attempt) {
        DWORD error = 0;
        if (posix_rename_available) {
            error = posix_rename(temporary.handle.get(), target_name);
            if (error == 0) {
                temporary.keep = true;
                // The flush commits the new name with the file's metadata,
                // as MOVEFILE_WRITE_THROUGH does for MoveFileExW.
                if (!FlushFileBuffers(temporary.handle.get())) {
                    return os_error(GetLastError());
                }
                return close_file(temporary.handle);
            }
            if (!is_held_elsewhere(error)) {
                posix_rename_available = false;
                if (auto closed = close_file(temporary.handle); !closed) {
                    return closed;
                }
            }
        }
        if (!posix_rename_available) {
            error = move_into_place(temporary, temporary_path, target);
            if (error == 0) {
                temporary.keep = true;
                // The new file is in place: copies that ended savers set
                // aside are older still.
                remove_stale_aside_copies(target);
                return {};
            }
        }
        if (!is_held_elsewhere(error) || attempt == kRetryPauses.size()) {
            return os_error(error);
        }
        Sleep(kRetryPauses[attempt]);
    }
}

IoStatus write_new_file(const std::filesystem::path& path, std::string_view content,
                        const std::filesystem::path& permissions_of) {
    // Born with the model's access control list: the content may be a
    // credential that only the model's readers may read.
    CopiedSecurity security(permissions_of);
    NewFile file;
    const std::wstring name = win32_file_path(path);
    file.handle = create_new(name, security.attributes());
    if (!file.handle) {
        return os_error(GetLastError());
    }
    file.name = name;
    if (auto written = write_and_flush(file.handle.get(), content); !written) {
        return written;
    }
    if (auto closed = close_file(file.handle); !closed) {
        return closed;
    }
    file.keep = true;
    return {};
}

}  // namespace qel::tamber
