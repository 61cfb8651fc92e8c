#include "stale_lock.hpp"

#include <windows.h>

#include <cstdint>

#include <qel_sync/platform/long_path_win32.hpp>
#include <qel_sync/platform/unique_handle_win32.hpp>

namespace qel {
namespace {

// FILETIME counts 100 ns intervals since 1601; the system clock counts from
// 1970.
constexpr std::int64_t kIntervalsFrom1601To1970 = 116444736000000000;

std::chrono::system_clock::time_point to_time_point(const FILETIME& time) {
    const std::int64_t intervals =
        (static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    const std::chrono::duration<std::int64_t, std::ratio<1, 10000000>> since_1970(
        intervals - kIntervalsFrom1601To1970);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since_1970));
}

// FAT keeps creation times to 10 ms, and the clock read before git started
// may lag the file system's by a tick.
constexpr std::chrono::seconds kTimestampSlack{2};

}  // namespace

bool remove_lock_left_by_stopped_git(const std::filesystem::path& lock,
                                     std::chrono::system_clock::time_point started,
                                     std::chrono::system_clock::time_point ended) {
    // No sharing at all: the open fails while any process has the file open,
    // and no process can open it while we decide.
    const std::wstring name = win32_file_path(lock);
    const UniqueHandle file(CreateFileW(name.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        return false;
    }
    const auto created = to_time_point(info.ftCreationTime);
    if (created < started - kTimestampSlack || created > ended + kTimestampSlack) {
        return false;
    }
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition,
                                      sizeof(disposition)) != 0;
}

}  // namespace qel
