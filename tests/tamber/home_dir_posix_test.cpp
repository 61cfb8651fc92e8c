#include <gtest/gtest.h>

#include "fatal_message.hpp"
#include "settings_home.hpp"
#include "tamber/settings_store.hpp"

namespace qel {
namespace {

using test::fatal_message;

// Without the Windows variables, the XDG data directory is the default.
class PosixDefaultHome : public ::testing::Test {
  protected:
    PosixDefaultHome() {
        env_.unset("LOCALAPPDATA");
        env_.unset("USERPROFILE");
        env_.set("HOME", "/home/someone");
    }
    test::ScopedEnv env_;
};

TEST_F(PosixDefaultHome, AbsoluteXdgDataHomeComesFirst) {
    env_.set("XDG_DATA_HOME", "/data/xdg");
    EXPECT_EQ(default_home_dir(), "/data/xdg/qel");
}

TEST_F(PosixDefaultHome, UnusableXdgDataHomeFallsBackToHome) {
    for (auto set : {+[](test::ScopedEnv& e) { e.unset("XDG_DATA_HOME"); },
                     +[](test::ScopedEnv& e) { e.set("XDG_DATA_HOME", ""); },
                     +[](test::ScopedEnv& e) { e.set("XDG_DATA_HOME", "relative/xdg"); },
                     +[](test::ScopedEnv& e) { e.set_not_unicode("XDG_DATA_HOME"); }}) {
        set(env_);
        EXPECT_EQ(default_home_dir(), "/home/someone/.local/share/qel");
    }
}

TEST_F(PosixDefaultHome, UserProfileThatIsNoUnicodeIsPassedOver) {
    env_.set_not_unicode("USERPROFILE");
    env_.set("XDG_DATA_HOME", "/data/xdg");
    EXPECT_EQ(default_home_dir(), "/data/xdg/qel");
}

TEST_F(PosixDefaultHome, NoUsableHomeIsFatalWithTheCause) {
    env_.unset("XDG_DATA_HOME");
    env_.unset("HOME");
    EXPECT_EQ(fatal_message([] { (void)default_home_dir(); }),
              "XDG_DATA_HOME or HOME must be set: not set");
    env_.set_not_unicode("HOME");
    EXPECT_EQ(fatal_message([] { (void)default_home_dir(); }),
              "XDG_DATA_HOME or HOME must be set: not valid Unicode");
    env_.set("HOME", "");
    env_.set("XDG_DATA_HOME", "relative");
    EXPECT_EQ(fatal_message([] { (void)home_dir(); }), "XDG_DATA_HOME or HOME must be set: empty");
}

}  // namespace
}  // namespace qel
