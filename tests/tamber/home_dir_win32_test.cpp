#include <gtest/gtest.h>

#include "fatal_message.hpp"
#include "settings_home.hpp"
#include "tamber/settings_store.hpp"

namespace qel {
namespace {

using test::fatal_message;

TEST(WindowsDefaultHome, UsesBackslashesBelowTheBaseFolders) {
    test::ScopedEnv env;
    env.set("LOCALAPPDATA", "D:\\Data\\Local");
    EXPECT_EQ(default_home_dir().wstring(), L"D:\\Data\\Local\\qel");
    env.unset("LOCALAPPDATA");
    env.set("USERPROFILE", "D:\\Profile");
    EXPECT_EQ(default_home_dir().wstring(), L"D:\\Profile\\AppData\\Local\\qel");
}

TEST(WindowsDefaultHome, NoUsableBaseFolderIsFatalWithTheCause) {
    test::ScopedEnv env;
    env.set("LOCALAPPDATA", "");
    env.unset("USERPROFILE");
    EXPECT_EQ(fatal_message([] { (void)default_home_dir(); }),
              "LOCALAPPDATA or USERPROFILE must be set on Windows: not set");
    env.set_not_unicode("USERPROFILE");
    EXPECT_EQ(fatal_message([] { (void)default_home_dir(); }),
              "LOCALAPPDATA or USERPROFILE must be set on Windows: not valid Unicode");
    env.unset("QEL_HOME");
    EXPECT_EQ(fatal_message([] { (void)load_sync_settings(); }),
              "LOCALAPPDATA or USERPROFILE must be set on Windows: not valid Unicode");
}

}  // namespace
}  // namespace qel
