/*
 * Pins the default home directory on Windows and the fatal message given when no base folder can
 * be used. LOCALAPPDATA is tried first and USERPROFILE after it.
 */
#include <gtest/gtest.h>

#include <qel_sync/tamber/home_dir.hpp>
#include <qel_sync/tamber/settings_store.hpp>

#include "fatal_message.hpp"
#include "sync_fixtures/env_var.hpp"
#include "sync_fixtures/native_text.hpp"

namespace qel {
namespace {

using testing::fatal_message;
using testing::NativeString;
using testing::ScopedEnvVar;
using testing::utf8_to_native;

TEST(WindowsDefaultHome, UsesBackslashesBelowTheBaseFolders) {
    ScopedEnvVar local_app_data("LOCALAPPDATA", utf8_to_native("D:\\Data\\Local"));
    const ScopedEnvVar user_profile("USERPROFILE", utf8_to_native("D:\\Profile"));
    EXPECT_EQ(default_home_dir().wstring(), L"D:\\Data\\Local\\qel");
    // With LOCALAPPDATA gone the path starts from USERPROFILE, and AppData\Local has to be added
    // before qel.
    local_app_data.set(std::nullopt);
    EXPECT_EQ(default_home_dir().wstring(), L"D:\\Profile\\AppData\\Local\\qel");
}

TEST(WindowsDefaultHome, NoUsableBaseFolderIsFatalWithTheCause) {
    // An empty LOCALAPPDATA counts as no base folder, so the state of USERPROFILE decides the
    // cause named after the colon.
    const ScopedEnvVar local_app_data("LOCALAPPDATA", NativeString());
    ScopedEnvVar user_profile("USERPROFILE", std::nullopt);
    EXPECT_EQ(fatal_message([] { (void)default_home_dir(); }),
              "LOCALAPPDATA or USERPROFILE must be set on Windows: not set");
    user_profile.set(testing::not_unicode("C:\\x", "y"));
    EXPECT_EQ(fatal_message([] { (void)default_home_dir(); }),
              "LOCALAPPDATA or USERPROFILE must be set on Windows: not valid Unicode");
    // Without QEL_HOME the load needs the default home, so it ends with the same message.
    const ScopedEnvVar home("QEL_HOME", std::nullopt);
    EXPECT_EQ(fatal_message([] { (void)load_sync_settings(); }),
              "LOCALAPPDATA or USERPROFILE must be set on Windows: not valid Unicode");
}

}  // namespace
}  // namespace qel
