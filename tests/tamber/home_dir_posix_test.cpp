/*
 * Checks which directory default_home_dir chooses on POSIX and what it reports when there is none.
 * The fixture starts from a usable HOME with the other three variables unset, and each test then
 * changes only the variables it is about through the fixture's guards.
 */
#include <gtest/gtest.h>

#include <optional>

#include <qel_sync/tamber/home_dir.hpp>
#include <qel_sync/tamber/settings_store.hpp>

#include "fatal_message.hpp"
#include "sync_fixtures/env_var.hpp"
#include "sync_fixtures/native_text.hpp"

namespace qel {
namespace {

using testing::fatal_message;
using testing::NativeString;
using testing::not_unicode;
using testing::ScopedEnvVar;
using testing::utf8_to_native;

// Without the Windows variables, the XDG data directory is the default.
class PosixDefaultHome : public ::testing::Test {
  protected:
    ScopedEnvVar local_app_data_{"LOCALAPPDATA", std::nullopt};
    ScopedEnvVar user_profile_{"USERPROFILE", std::nullopt};
    ScopedEnvVar home_{"HOME", utf8_to_native("/home/someone")};
    ScopedEnvVar xdg_data_home_{"XDG_DATA_HOME", std::nullopt};
};

TEST_F(PosixDefaultHome, AbsoluteXdgDataHomeComesFirst) {
    xdg_data_home_.set(utf8_to_native("/data/xdg"));
    EXPECT_EQ(default_home_dir(), "/data/xdg/qel");
}

TEST_F(PosixDefaultHome, UnusableXdgDataHomeFallsBackToHome) {
    // Unset, empty, relative and not Unicode: none of them may end in an error while HOME is
    // usable. The fallback adds .local/share/qel to HOME, whereas a usable XDG_DATA_HOME gets only
    // qel.
    const std::optional<NativeString> unusable[] = {
        std::nullopt, NativeString(), utf8_to_native("relative/xdg"), not_unicode("/data/", "xdg")};
    for (const auto& value : unusable) {
        xdg_data_home_.set(value);
        EXPECT_EQ(default_home_dir(), "/home/someone/.local/share/qel")
            << ::testing::PrintToString(value);
    }
}

TEST_F(PosixDefaultHome, UserProfileThatIsNoUnicodeIsPassedOver) {
    user_profile_.set(not_unicode("/home/", "someone"));
    xdg_data_home_.set(utf8_to_native("/data/xdg"));
    EXPECT_EQ(default_home_dir(), "/data/xdg/qel");
}

TEST_F(PosixDefaultHome, NoUsableHomeIsFatalWithTheCause) {
    // XDG_DATA_HOME is still unset from the fixture, so taking HOME away leaves no candidate.
    home_.set(std::nullopt);
    EXPECT_EQ(fatal_message([] { (void)default_home_dir(); }),
              "XDG_DATA_HOME or HOME must be set: not set");
    home_.set(not_unicode("/home/", "someone"));
    EXPECT_EQ(fatal_message([] { (void)default_home_dir(); }),
              "XDG_DATA_HOME or HOME must be set: not valid Unicode");
    home_.set(NativeString());
    // Both variables are unusable for different reasons here; the message gives the cause found
    // for HOME, "empty", and does not mention the relative path.
    xdg_data_home_.set(utf8_to_native("relative"));
    EXPECT_EQ(fatal_message([] { (void)home_dir(); }), "XDG_DATA_HOME or HOME must be set: empty");
}

}  // namespace
}  // namespace qel
