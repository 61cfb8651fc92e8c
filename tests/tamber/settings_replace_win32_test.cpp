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

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <qel_sync/tamber/settings_store.hpp>

#include "settings_home.hpp"
#include "sync_fixtures/env_var.hpp"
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

// What a save that stopped between setting the old file aside and moving
// the new one in leaves behind.
constexpr const char* kAsideName = "settings.json.aside-0123456789abcdef";

TEST_F(SettingsReplaceWin32, LoadPutsBackTheCopySetAside) {
    std::filesystem::create_directories(home_);
    testing::write_bytes(home_ / kAsideName, R"({"sync": {"state": "declined"}})");
    SyncSettings declined;
    declined.state = SyncState::Declined;
    EXPECT_EQ(load_sync_settings(), declined);
    EXPECT_EQ(home_entries(), Entries{"settings.json"});
}

TEST_F(SettingsReplaceWin32, SaveBuildsOnTheCopySetAside) {
    std::filesystem::create_directories(home_);
    testing::write_bytes(home_ / kAsideName, kOldDocument);
    ASSERT_TRUE(save_sync_settings(failing_record()));
    expect_saved_over_old_document();
    EXPECT_EQ(home_entries(), Entries{"settings.json"});
}

TEST_F(SettingsReplaceWin32, NewestCopySetAsideIsPutBack) {
    std::filesystem::create_directories(home_);
    const auto older = home_ / "settings.json.aside-00000000000000ff";
    testing::write_bytes(older, R"({"sync": {"state": "enabled"}})");
    testing::write_bytes(home_ / kAsideName, R"({"sync": {"state": "declined"}})");
    std::filesystem::last_write_time(older,
                                     std::filesystem::last_write_time(home_ / kAsideName) - 1h);
    EXPECT_EQ(load_sync_settings().state, SyncState::Declined);
    EXPECT_EQ(home_entries(), (Entries{"settings.json", "settings.json.aside-00000000000000ff"}));
}

TEST_F(SettingsReplaceWin32, OtherNamesAreNotTakenForCopiesSetAside) {
    std::filesystem::create_directories(home_);
    for (const char* name : {"settings.json.aside-", "settings.json.aside-0123456789ABCDEF",
                             "settings.json.aside-0123456789abcdef0", "settings.json.old"}) {
        testing::write_bytes(home_ / name, R"({"sync": {"state": "declined"}})");
    }
    EXPECT_EQ(load_sync_settings(), SyncSettings{});
    EXPECT_FALSE(std::filesystem::exists(settings_file()));
}

TEST_F(SettingsReplaceWin32, CopySetAsideIsLeftAloneWhileTheFileExists) {
    write_settings(kOldDocument);
    testing::write_bytes(home_ / kAsideName, R"({"sync": {"state": "declined"}})");
    EXPECT_EQ(load_sync_settings().state, SyncState::Enabled);
    EXPECT_EQ(read_settings(), kOldDocument);
}

// The settings path is 300 characters long: past MAX_PATH, and the home
// directory past the 248 characters CreateDirectoryW takes without the
// "\\?\" prefix. Wine accepts such paths even without the prefix, so there
// this shows that the prefixed names are well formed, not that they are
// needed.
TEST_F(SettingsReplaceWin32, SaveAndLoadUnderALongHomeDirectory) {
    std::filesystem::path home = home_;
    const std::size_t settings_name = std::string_view("\\settings.json").size();
    while (home.native().size() + settings_name + 50 < 300) {
        home /= std::wstring(49, L'h');
    }
    home /= std::wstring(300 - settings_name - home.native().size() - 1, L'x');
    const std::filesystem::path settings = home / "settings.json";
    ASSERT_EQ(settings.native().size(), 300u);
    temp_home_.point_at(home);

    ASSERT_EQ(load_sync_settings(), SyncSettings{});
    ASSERT_TRUE(save_sync_settings(failing_record()));
    EXPECT_EQ(load_sync_settings(), failing_record());
    SyncSettings again = failing_record();
    again.recovered_aborts = 2;
    const auto status = save_sync_settings(again);
    ASSERT_TRUE(status) << status.error().message();
    EXPECT_EQ(load_sync_settings(), again);
    EXPECT_EQ(settings_path(), settings);

    // Only the settings file is there: no temporary file was left behind.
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

}  // namespace
}  // namespace qel
