// Saves while other programs hold settings.json open, the recovery of a
// file a save had set aside, and a home directory with a long path.
//
// On Windows 10 and later the save replaces a held file with the
// POSIX-semantics rename. Wine 8 does not implement that rename, so under
// Wine these tests exercise the fallback (rename the held file aside, move
// the new file in, delete the aside copy); neither can show that the
// POSIX-semantics rename itself works on a real Windows.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <qel_sync/tamber/settings_store.hpp>

#include "settings_home.hpp"
#include "sync_fixtures/env_var.hpp"
#include "sync_fixtures/native_text.hpp"
#include "sync_fixtures/windows_command_line.hpp"

#ifndef QEL_FILE_HOLDER
#error "QEL_FILE_HOLDER must name the built file holder program"
#endif

namespace qel {
namespace {

using Entries = std::vector<std::string>;
using namespace std::chrono_literals;

SyncSettings failing_record() {
    SyncSettings s;
    s.state = SyncState::Failing;
    s.consecutive_failures = 7;
    s.last_failure_reason = "timeout";
    return s;
}

constexpr const char* kOldDocument = R"({"theme": "dark", "sync": {"state": "enabled"}})";

class Handle {
  public:
    explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    void reset(HANDLE handle = nullptr) {
        if (*this) {
            CloseHandle(handle_);
        }
        handle_ = handle;
    }

  private:
    HANDLE handle_;
};

// Another process that holds a file open until released (or `hold` ran
// out); releasing waits until it has closed the file and ended.
class FileHolder {
  public:
    ::testing::AssertionResult start(const std::filesystem::path& file, const std::wstring& access,
                                     const std::wstring& sharing,
                                     std::chrono::milliseconds hold = 60s) {
        static std::atomic<unsigned> counter{0};
        const std::wstring stem = L"Local\\qel-file-holder-" +
                                  std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(counter.fetch_add(1));
        const std::wstring ready_name = stem + L"-ready";
        const std::wstring release_name = stem + L"-release";
        ready_.reset(CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str()));
        release_.reset(CreateEventW(nullptr, TRUE, FALSE, release_name.c_str()));
        if (!ready_ || !release_) {
            return ::testing::AssertionFailure() << "CreateEventW: " << GetLastError();
        }
        const std::filesystem::path program(QEL_FILE_HOLDER);
        std::wstring command_line = testing::windows_command_line(
            {program.native(), file.native(), access, sharing, ready_name, release_name,
             std::to_wstring(hold.count())});
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                            CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info)) {
            return ::testing::AssertionFailure() << "CreateProcessW: " << GetLastError();
        }
        CloseHandle(info.hThread);
        process_.reset(info.hProcess);
        // Process start-up under Wine on a busy machine can take seconds.
        const HANDLE waits[] = {ready_.get(), process_.get()};
        const DWORD signalled = WaitForMultipleObjects(2, waits, FALSE, 60'000);
        if (signalled != WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(process_.get(), &code);
            return ::testing::AssertionFailure() << "the holder did not open the file (wait "
                                                 << signalled << ", exit code " << code << ")";
        }
        return ::testing::AssertionSuccess();
    }

    void release() {
        if (!process_) {
            return;
        }
        SetEvent(release_.get());
        if (WaitForSingleObject(process_.get(), 60'000) != WAIT_OBJECT_0) {
            TerminateProcess(process_.get(), 1);
            WaitForSingleObject(process_.get(), INFINITE);
        }
        process_.reset();
    }

    FileHolder() = default;
    FileHolder(const FileHolder&) = delete;
    FileHolder& operator=(const FileHolder&) = delete;
    ~FileHolder() { release(); }

  private:
    Handle ready_;
    Handle release_;
    Handle process_;
};

class SettingsReplaceWin32 : public testing::SettingsHomeTest {
  protected:
    void expect_saved_over_old_document() {
        EXPECT_EQ(load_sync_settings(), failing_record());
        // The other member came through the save.
        EXPECT_NE(read_settings().find("\"theme\": \"dark\""), std::string::npos)
            << read_settings();
    }
};

struct Sharing {
    const char* name;
    std::wstring access;
    std::wstring sharing;
};

std::ostream& operator<<(std::ostream& out, const Sharing& s) {
    return out << s.name;
}

// A holder must share read access too: a save reads the file first, and one
// it cannot read it leaves alone.
class SaveWhileHeld : public SettingsReplaceWin32, public ::testing::WithParamInterface<Sharing> {};

TEST_P(SaveWhileHeld, StoresTheNewRecordAndLeavesNothingBehind) {
    write_settings(kOldDocument);
    FileHolder holder;
    ASSERT_TRUE(holder.start(settings_file(), GetParam().access, GetParam().sharing));
    const auto status = save_sync_settings(failing_record());
    ASSERT_TRUE(status) << status.error().message();
    expect_saved_over_old_document();
    // A save while the holder still has the old file open.
    SyncSettings again = failing_record();
    again.consecutive_failures = 8;
    ASSERT_TRUE(save_sync_settings(again));
    EXPECT_EQ(load_sync_settings(), again);
    // A copy set aside and deleted lingers while its holder has it open.
    holder.release();
    EXPECT_EQ(home_entries(), Entries{"settings.json"});
}

INSTANTIATE_TEST_SUITE_P(
    HolderSharesDelete, SaveWhileHeld,
    ::testing::Values(Sharing{"ReadWithAllSharing", L"r", L"rwd"},
                      Sharing{"ReadWithReadAndDeleteSharing", L"r", L"rd"},
                      Sharing{"ReadWriteWithAllSharing", L"rw", L"rwd"},
                      Sharing{"ReadWriteWithReadAndDeleteSharing", L"rw", L"rd"}),
    [](const ::testing::TestParamInfo<Sharing>& info) { return std::string(info.param.name); });

// The store's own reads open the file as this handle does, so a load on
// another thread of the same process never makes a save fail.
TEST_F(SettingsReplaceWin32, SaveWhileThisProcessReadsTheFile) {
    write_settings(kOldDocument);
    Handle reader(CreateFileW(settings_file().c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(reader);
    const auto status = save_sync_settings(failing_record());
    ASSERT_TRUE(status) << status.error().message();
    expect_saved_over_old_document();
    reader.reset();
    EXPECT_EQ(home_entries(), Entries{"settings.json"});
}

TEST_F(SettingsReplaceWin32, HolderThatClosesWithinTheRetryWindowDoesNotFailTheSave) {
    write_settings(kOldDocument);
    FileHolder holder;
    // No delete sharing: nothing can replace the file until the holder lets
    // go, 50 ms after it opened it.
    ASSERT_TRUE(holder.start(settings_file(), L"r", L"rw", 50ms));
    const auto status = save_sync_settings(failing_record());
    ASSERT_TRUE(status) << status.error().message();
    expect_saved_over_old_document();
    holder.release();
    EXPECT_EQ(home_entries(), Entries{"settings.json"});
}

TEST_F(SettingsReplaceWin32, HolderWithoutDeleteSharingFailsTheSaveAfterABoundedRetry) {
    write_settings(kOldDocument);
    FileHolder holder;
    ASSERT_TRUE(holder.start(settings_file(), L"r", L"rw"));
    const auto started = std::chrono::steady_clock::now();
    const auto status = save_sync_settings(failing_record());
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(status);
    // It waited for the holder (310 ms of pauses) but not for good.
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 30s);
    holder.release();
    EXPECT_EQ(read_settings(), kOldDocument);
    EXPECT_EQ(home_entries(), Entries{"settings.json"});
}

// A process that has ended; its handle stays open, so that its id is not
// given to another process meanwhile.
class EndedProcess {
  public:
    EndedProcess() {
        // Without its arguments the holder ends at once.
        const std::filesystem::path program(QEL_FILE_HOLDER);
        std::wstring command_line = testing::windows_command_line({program.native()});
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                            CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info)) {
            ADD_FAILURE() << "CreateProcessW: " << GetLastError();
            return;
        }
        CloseHandle(info.hThread);
        process_.reset(info.hProcess);
        id_ = info.dwProcessId;
        WaitForSingleObject(process_.get(), 60'000);
    }
    unsigned long id() const { return id_; }

  private:
    Handle process_;
    unsigned long id_ = 0;
};

constexpr const char* kDigits = "0123456789abcdef";

std::string aside_name(unsigned long saver) {
    return "settings.json.aside-" + std::to_string(saver) + "-" + kDigits;
}

std::string temporary_name(unsigned long saver) {
    return "settings.json.tmp-" + std::to_string(saver) + "-" + kDigits;
}

constexpr const char* kDeclinedDocument = R"({"theme": "dark", "sync": {"state": "declined"}})";

// A crash between the two renames leaves the copy set aside and the
// temporary file that never took its place; the saver is gone. The copy is
// the file as it was, so a load puts it back and the next save builds on
// it.
TEST_F(SettingsReplaceWin32, CopyLeftBetweenTheRenamesIsPutBack) {
    std::filesystem::create_directories(home_);
    const EndedProcess saver;
    testing::write_bytes(home_ / aside_name(saver.id()), kDeclinedDocument);
    testing::write_bytes(home_ / temporary_name(saver.id()), R"({"sync": {"state": "enabled"}})");
    EXPECT_EQ(load_sync_settings().state, SyncState::Declined);
    EXPECT_EQ(read_settings(), kDeclinedDocument);
    ASSERT_TRUE(save_sync_settings(failing_record()));
    expect_saved_over_old_document();
    EXPECT_EQ(home_entries(), Entries{"settings.json"});
}

// A copy whose temporary file is gone was left after the new file took its
// place (a crash before the delete, a failed delete): it is older than the
// file, and older than whatever the user did with the file since. It never
// comes back, not even once the user has removed the file, and it goes as
// soon as a file is there again.
TEST_F(SettingsReplaceWin32, StaleCopyIsNeverPutBackAndGoesOnceAFileIsThere) {
    std::filesystem::create_directories(home_);
    const EndedProcess saver;
    testing::write_bytes(home_ / aside_name(saver.id()), kDeclinedDocument);
    EXPECT_EQ(load_sync_settings(), SyncSettings{});
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
    ASSERT_TRUE(save_sync_settings(failing_record()));
    EXPECT_EQ(load_sync_settings(), failing_record());
    EXPECT_EQ(home_entries(), Entries{"settings.json"});
}

// While the file is there, a load removes the copies of savers that have
// ended and leaves the file as it is; the copy of a saver that still runs
// (this process) is its own to delete.
TEST_F(SettingsReplaceWin32, LoadRemovesStaleCopiesBesideAPresentFile) {
    write_settings(kOldDocument);
    const EndedProcess saver;
    testing::write_bytes(home_ / aside_name(saver.id()), kDeclinedDocument);
    testing::write_bytes(home_ / temporary_name(saver.id()), kDeclinedDocument);
    const auto running = aside_name(testing::current_process_id());
    testing::write_bytes(home_ / running, kDeclinedDocument);
    EXPECT_EQ(load_sync_settings().state, SyncState::Enabled);
    EXPECT_EQ(read_settings(), kOldDocument);
    auto expected = Entries{"settings.json", running, temporary_name(saver.id())};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(home_entries(), expected);
}

// A saver that still runs may be between its two renames; it finishes
// by itself.
TEST_F(SettingsReplaceWin32, CopyOfARunningSaverIsNotPutBack) {
    std::filesystem::create_directories(home_);
    const auto id = testing::current_process_id();
    testing::write_bytes(home_ / aside_name(id), kDeclinedDocument);
    testing::write_bytes(home_ / temporary_name(id), kOldDocument);
    EXPECT_EQ(load_sync_settings(), SyncSettings{});
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

TEST_F(SettingsReplaceWin32, OtherNamesAreNotTakenForCopiesSetAside) {
    std::filesystem::create_directories(home_);
    const EndedProcess saver;
    const std::string id = std::to_string(saver.id());
    testing::write_bytes(home_ / temporary_name(saver.id()), "{}");
    testing::write_bytes(home_ / ("settings.json.tmp-" + id + "-0123456789ABCDEF"), "{}");
    for (const std::string& name :
         {std::string("settings.json.aside-0123456789abcdef"), "settings.json.aside-" + id,
          "settings.json.aside-" + id + "-0123456789ABCDEF",
          "settings.json.aside-" + id + "-0123456789abcdef0",
          std::string("settings.json.aside--0123456789abcdef"), std::string("settings.json.old")}) {
        testing::write_bytes(home_ / name, kDeclinedDocument);
    }
    EXPECT_EQ(load_sync_settings(), SyncSettings{});
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

// Run only as a child of TwoSaversAtOnceLeaveOnlyTheFile: saves
// QEL_TEST_SAVES records, each with its own count.
TEST(SettingsReplaceWin32Child, DISABLED_SaveRepeatedly) {
    wchar_t count_text[32] = L"";
    GetEnvironmentVariableW(L"QEL_TEST_SAVES", count_text, 32);
    const unsigned long count = std::wcstoul(count_text, nullptr, 10);
    SyncSettings record;
    record.state = SyncState::Declined;
    for (unsigned long i = 0; i < count; ++i) {
        record.consecutive_failures = static_cast<std::uint32_t>(i + 1);
        (void)save_sync_settings(record);
    }
}

// Two processes save at once, each reading the file while the other
// replaces it, so both take the rename-aside path (under Wine every save
// does). A save that loses the race fails and takes its copy back or
// removes it: once both have ended nothing but the file is left, before any
// further load could clean up. What Wine cannot show: the timing of a real
// Windows, where the POSIX-semantics rename makes the aside path rare.
TEST_F(SettingsReplaceWin32, TwoSaversAtOnceLeaveOnlyTheFile) {
    write_settings(kOldDocument);
    const testing::ScopedEnvVar saves("QEL_TEST_SAVES", testing::utf8_to_native("150"));
    wchar_t self[MAX_PATH + 1] = L"";
    ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0U);
    std::vector<Handle> savers;
    for (int i = 0; i < 2; ++i) {
        std::wstring command_line = testing::windows_command_line(
            {self, L"--gtest_also_run_disabled_tests",
             L"--gtest_filter=SettingsReplaceWin32Child.DISABLED_SaveRepeatedly"});
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        ASSERT_TRUE(CreateProcessW(self, command_line.data(), nullptr, nullptr, FALSE,
                                   CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info))
            << GetLastError();
        CloseHandle(info.hThread);
        savers.emplace_back(info.hProcess);
    }
    for (const Handle& saver : savers) {
        ASSERT_EQ(WaitForSingleObject(saver.get(), 300'000), WAIT_OBJECT_0);
        DWORD code = 1;
        GetExitCodeProcess(saver.get(), &code);
        EXPECT_EQ(code, 0U);
    }
    EXPECT_EQ(home_entries(), Entries{"settings.json"});
    const auto record = load_sync_settings();
    EXPECT_EQ(record.state, SyncState::Declined);
    EXPECT_GE(record.consecutive_failures, 1U);
}

// Every Win32 file call of the store uses the "\\?\" form from 248
// characters on. The mingw-w64 runtime's directory_iterator lists the
// current directory instead of one whose path reaches 260 characters, so
// there a crashed save's temporary file was never found; Wine shows that
// fault. Wine accepts other long paths even without the prefix, so there
// these cases show that the prefixed names are well formed, not that they
// are needed.
class LongHome : public SettingsReplaceWin32, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(LongHome, CrashLeftoversGoAndLoadAndSaveWork) {
    const std::size_t length = GetParam();
    std::filesystem::path home = home_;
    ASSERT_LT(home.native().size() + 2, length);
    while (home.native().size() + 1 + 50 < length) {
        home /= std::wstring(49, L'h');
    }
    home /= std::wstring(length - home.native().size() - 1, L'x');
    ASSERT_EQ(home.native().size(), length);
    temp_home_.point_at(home);

    // The load creates the missing home directory.
    ASSERT_EQ(load_sync_settings(), SyncSettings{});
    ASSERT_TRUE(save_sync_settings(failing_record()));
    EXPECT_EQ(load_sync_settings(), failing_record());
    EXPECT_EQ(settings_path(), home / "settings.json");

    // What a save that died before its rename leaves.
    const EndedProcess saver;
    const std::wstring leftover =
        L"\\\\?\\" + (home / testing::utf8_to_native(temporary_name(saver.id()))).native();
    Handle file(CreateFileW(leftover.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file) << GetLastError();
    file.reset();

    SyncSettings again = failing_record();
    again.recovered_aborts = 2;
    const auto status = save_sync_settings(again);
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(load_sync_settings(), again);

    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    const std::wstring pattern = L"\\\\?\\" + home.native() + L"\\*";
    const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") {
            names.push_back(name);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    EXPECT_EQ(names, std::vector<std::wstring>{L"settings.json"});
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongHome, ::testing::Values(259, 274, 300, 600));

}  // namespace
}  // namespace qel
