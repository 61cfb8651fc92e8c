#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "default_document.hpp"
#include "settings_home.hpp"
#include "sync_fixtures/native_text.hpp"
#include "tamber/settings_store.hpp"

namespace qel {
namespace {

using Entries = std::vector<std::string>;

class SettingsStorePosix : public test::SettingsHomeTest {};

// Lowers the largest file this process may write, as a full disk would,
// and ignores the signal that would otherwise end the process. Works for
// root too.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = saved_;
        lowered.rlim_cur = bytes;
        if (setrlimit(RLIMIT_FSIZE, &lowered) != 0) {
            ADD_FAILURE() << "setrlimit failed";
        }
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, old_handler_);
    }

  private:
    rlimit saved_{};
    void (*old_handler_)(int) = nullptr;
};

TEST_F(SettingsStorePosix, FailedWriteLeavesTheOldFileWholeAndNoTemporaryFile) {
    const std::string old_content = R"({"keep": "me", "sync": {"state": "declined"}})";
    write_settings(old_content);
    IoStatus status;
    {
        FileSizeLimit limit(100);  // the new document is longer than that
        status = save_sync_settings(SyncSettings{});
    }
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), std::errc::file_too_large);
    EXPECT_EQ(read_settings(), old_content);
    EXPECT_EQ(home_entries(), Entries{"settings.json"});
    EXPECT_EQ(load_sync_settings().state, SyncState::Declined);
}

TEST_F(SettingsStorePosix, TemporaryFileThatCannotBeCreatedLeavesTheOldFile) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root may create files in a read-only directory; the file size "
                        "limit test covers the failed write for root";
    }
    write_settings(R"({"keep": 1})");
    ASSERT_EQ(chmod(home_.c_str(), 0555), 0);
    const auto status = save_sync_settings(SyncSettings{});
    chmod(home_.c_str(), 0755);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), std::errc::permission_denied);
    EXPECT_EQ(read_settings(), R"({"keep": 1})");
    EXPECT_EQ(home_entries(), Entries{"settings.json"});
}

TEST_F(SettingsStorePosix, SymbolicLinkStaysAndItsTargetIsReplaced) {
    const auto elsewhere = temp_.path() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::filesystem::create_directories(home_);
    test::write_bytes(elsewhere / "real.json", R"({"other": true})");
    // A relative link, reached through a second link, to a file in another
    // directory.
    std::filesystem::create_symlink("../elsewhere/real.json", home_ / "middle.json");
    std::filesystem::create_symlink("middle.json", settings_file());

    ASSERT_TRUE(save_sync_settings(SyncSettings{}));
    EXPECT_TRUE(std::filesystem::is_symlink(settings_file()));
    EXPECT_EQ(std::filesystem::read_symlink(settings_file()), "middle.json");
    EXPECT_EQ(std::filesystem::read_symlink(home_ / "middle.json"), "../elsewhere/real.json");
    EXPECT_TRUE(test::read_bytes(elsewhere / "real.json").starts_with("{\n  \"other\": true,\n"));
    std::vector<std::string> there;
    for (const auto& entry : std::filesystem::directory_iterator(elsewhere)) {
        there.push_back(testing::path_to_utf8(entry.path().filename()));
    }
    EXPECT_EQ(there, Entries{"real.json"});
}

TEST_F(SettingsStorePosix, DanglingSymbolicLinkGetsItsTargetCreated) {
    std::filesystem::create_directories(home_);
    std::filesystem::create_symlink("real.json", settings_file());
    ASSERT_TRUE(save_sync_settings(SyncSettings{}));
    EXPECT_TRUE(std::filesystem::is_symlink(settings_file()));
    EXPECT_EQ(test::read_bytes(home_ / "real.json"), test::default_document);
}

TEST_F(SettingsStorePosix, ReplacementKeepsTheFilePermissions) {
    write_settings("{}");
    ASSERT_EQ(chmod(settings_file().c_str(), 0600), 0);
    ASSERT_TRUE(save_sync_settings(SyncSettings{}));
    struct stat info {};
    ASSERT_EQ(stat(settings_file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600U);
}

TEST_F(SettingsStorePosix, FileWithoutReadPermissionIsLeftAlone) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root reads files whatever their permissions";
    }
    write_settings(R"({"secret": 1})");
    ASSERT_EQ(chmod(settings_file().c_str(), 0200), 0);
    const auto status = save_sync_settings(SyncSettings{});
    chmod(settings_file().c_str(), 0600);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), std::errc::permission_denied);
    EXPECT_EQ(read_settings(), R"({"secret": 1})");
    EXPECT_EQ(home_entries(), Entries{"settings.json"});
}

}  // namespace
}  // namespace qel
