#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fatal_message.hpp"
#include "settings_home.hpp"
#include "tamber/settings_store.hpp"

namespace qel {
namespace {

using test::fatal_message;
using test::utf8_of;

// How a test sets one variable.
struct Setting {
    enum Kind { Unset, Empty, NotUnicode, Text } kind;
    std::string text;
};

const Setting unset{Setting::Unset, {}};
const Setting empty{Setting::Empty, {}};
const Setting not_unicode{Setting::NotUnicode, {}};
Setting text(std::string value) {
    return Setting{Setting::Text, std::move(value)};
}

void apply(test::ScopedEnv& env, const char* name, const Setting& setting) {
    switch (setting.kind) {
        case Setting::Unset:
            env.unset(name);
            break;
        case Setting::Empty:
            env.set(name, "");
            break;
        case Setting::NotUnicode:
            env.set_not_unicode(name);
            break;
        case Setting::Text:
            env.set(name, setting.text);
            break;
    }
}

struct DefaultCase {
    const char* name;
    Setting local_app_data;
    Setting user_profile;
    std::string expected_generic;  // with '/' between components
};

void PrintTo(const DefaultCase& c, std::ostream* os) {
    *os << c.name;
}

class DefaultHomeDir : public ::testing::TestWithParam<DefaultCase> {};

TEST_P(DefaultHomeDir, PrefersLocalAppDataThenTheUserProfile) {
    const auto& c = GetParam();
    test::ScopedEnv env;
    apply(env, "LOCALAPPDATA", c.local_app_data);
    apply(env, "USERPROFILE", c.user_profile);
    const auto generic = default_home_dir().generic_u8string();
    EXPECT_EQ(std::string(generic.begin(), generic.end()), c.expected_generic);
}

INSTANTIATE_TEST_SUITE_P(
    Variables, DefaultHomeDir,
    ::testing::Values(
        DefaultCase{"local_app_data", text("/Data/Local"), text("/Profile"), "/Data/Local/qel"},
        DefaultCase{"local_app_data_alone", text("/Data/Local"), unset, "/Data/Local/qel"},
        DefaultCase{"local_app_data_non_ascii", text("/D\xC3\xA4ta/L\xE2\x82\xAC"), unset,
                    "/D\xC3\xA4ta/L\xE2\x82\xAC/qel"},
        DefaultCase{"empty_local_app_data", empty, text("/Profile"), "/Profile/AppData/Local/qel"},
        DefaultCase{"unset_local_app_data", unset, text("/Profile"), "/Profile/AppData/Local/qel"},
        DefaultCase{"non_unicode_local_app_data", not_unicode, text("/Profile"),
                    "/Profile/AppData/Local/qel"},
        DefaultCase{"empty_user_profile_is_relative", unset, empty, "AppData/Local/qel"}));

// Each test of the home directory gets a temporary directory and points the
// default base at a place inside it.
class HomeDir : public ::testing::Test {
  protected:
    HomeDir() {
        env_.unset("QEL_HOME");
        env_.set("LOCALAPPDATA", utf8_of(local_));
        env_.unset("USERPROFILE");
    }
    test::TempDir temp_;
    test::ScopedEnv env_;
    std::filesystem::path local_ = temp_.path() / "local";
};

TEST_F(HomeDir, OverrideIsTakenUnchangedAndCreatedWithItsParents) {
    const auto wanted = temp_.path() / "a" / "b c" / "h\xC3\xA9me";
    env_.set("QEL_HOME", utf8_of(wanted) + "/");
    const auto home = home_dir();
    EXPECT_EQ(utf8_of(home), utf8_of(wanted) + "/");
    EXPECT_TRUE(std::filesystem::is_directory(wanted));
    EXPECT_FALSE(std::filesystem::exists(local_));
    EXPECT_EQ(settings_path(), home / "settings.json");
}

TEST_F(HomeDir, UnusableOverrideFallsBackToTheDefault) {
    for (const Setting& setting : {unset, empty, not_unicode}) {
        apply(env_, "QEL_HOME", setting);
        EXPECT_EQ(home_dir(), local_ / "qel") << "kind " << setting.kind;
        EXPECT_TRUE(std::filesystem::is_directory(local_ / "qel"));
    }
}

TEST_F(HomeDir, IsResolvedAfreshOnEveryCall) {
    env_.set("QEL_HOME", utf8_of(temp_.path() / "one"));
    EXPECT_EQ(home_dir(), temp_.path() / "one");
    env_.set("QEL_HOME", utf8_of(temp_.path() / "two"));
    EXPECT_EQ(home_dir(), temp_.path() / "two");
    env_.unset("QEL_HOME");
    EXPECT_EQ(settings_path(), local_ / "qel" / "settings.json");
}

TEST_F(HomeDir, RelativeOverrideStaysRelative) {
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(temp_.path());
    env_.set("QEL_HOME", "relative/home");
    std::filesystem::path home;
    EXPECT_NO_THROW(home = home_dir());
    const bool created = std::filesystem::is_directory(temp_.path() / "relative" / "home");
    std::filesystem::current_path(previous);
    EXPECT_EQ(home.generic_string(), "relative/home");
    EXPECT_TRUE(created);
}

TEST_F(HomeDir, AnExistingFileIsAcceptedAsItIs) {
    const auto file = temp_.path() / "plain-file";
    test::write_bytes(file, "not a directory");
    env_.set("QEL_HOME", utf8_of(file));
    EXPECT_EQ(home_dir(), file);
    EXPECT_EQ(test::read_bytes(file), "not a directory");
    EXPECT_EQ(load_sync_settings(), SyncSettings{});
    EXPECT_FALSE(save_sync_settings(SyncSettings{}));
    EXPECT_EQ(test::read_bytes(file), "not a directory");
}

TEST_F(HomeDir, OverrideThatCannotBeCreatedIsFatal) {
    // A regular file in the way stops the creation even for root.
    test::write_bytes(temp_.path() / "blocker", "");
    env_.set("QEL_HOME", utf8_of(temp_.path() / "blocker" / "home"));
    const std::string prefix = "Failed to create QEL_HOME directory: ";
    for (auto call :
         {+[] { (void)home_dir(); }, +[] { (void)settings_path(); },
          +[] { (void)load_sync_settings(); }, +[] { (void)save_sync_settings(SyncSettings{}); }}) {
        const auto message = fatal_message(call);
        EXPECT_TRUE(message.starts_with(prefix)) << message;
        EXPECT_GT(message.size(), prefix.size()) << "the system error is missing";
    }
}

TEST_F(HomeDir, DefaultThatCannotBeCreatedIsFatal) {
    test::write_bytes(temp_.path() / "blocker", "");
    env_.set("LOCALAPPDATA", utf8_of(temp_.path() / "blocker"));
    env_.unset("QEL_HOME");
    const auto message = fatal_message([] { (void)home_dir(); });
    const std::string prefix = "Failed to create qel home directory: ";
    EXPECT_TRUE(message.starts_with(prefix)) << message;
    EXPECT_GT(message.size(), prefix.size());
}

}  // namespace
}  // namespace qel
