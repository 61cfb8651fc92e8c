#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include <qel_sync/tamber/settings_store.hpp>

#include "settings_home.hpp"

namespace qel {
namespace {

using Entries = std::vector<std::string>;

class SettingsStoreWin32 : public testing::SettingsHomeTest {};

TEST_F(SettingsStoreWin32, FailedReplacementLeavesTheOldFileAndNoTemporaryFile) {
    const std::string old_content = R"({"keep": "me"})";
    write_settings(old_content);
    // Another program holds the file open without sharing deletion, so it
    // can be read but not replaced.
    HANDLE holder = CreateFileW(settings_file().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    const auto status = save_sync_settings(SyncSettings{});
    CloseHandle(holder);
    EXPECT_FALSE(status);
    EXPECT_EQ(read_settings(), old_content);
    EXPECT_EQ(home_entries(), Entries{"settings.json"});
}

}  // namespace
}  // namespace qel
