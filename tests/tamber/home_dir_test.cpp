/*
 * Covers how the home directory is chosen and created. A table sets LOCALAPPDATA and USERPROFILE
 * and compares the path that default_home_dir computes. The HomeDir fixture then works on real
 * directories, with QEL_HOME as the override and a default base inside a temporary directory, and
 * follows the choice through home_dir, settings_path and the loading and saving of settings. A
 * directory that cannot be created must end in a FatalError from each of these calls.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include <qel_sync/tamber/home_dir.hpp>
#include <qel_sync/tamber/settings_store.hpp>

#include "fatal_message.hpp"
#include "settings_home.hpp"
#include "sync_fixtures/env_var.hpp"
#include "sync_fixtures/native_text.hpp"
#include "sync_fixtures/temporary_home.hpp"

namespace qel {
namespace {

using testing::fatal_message;
using testing::NativeString;
using testing::path_to_utf8;
using testing::ScopedEnvVar;
using testing::utf8_to_native;

// A value for one variable, or its absence.
struct Setting {
    const char* kind;
    std::optional<NativeString> value;
};

// Absence and emptiness are separate settings because they can differ in effect: an empty
// LOCALAPPDATA is passed over like an unset one, but an empty USERPROFILE still counts and gives
// the relative path AppData/Local/qel.
const Setting unset{"unset", std::nullopt};
const Setting empty{"empty", NativeString()};
// The call needs its qualifier, since the constant being defined already hides the function of the
// same name. Inside namespace qel, testing means qel::testing, which is why GoogleTest is written
// ::testing.
const Setting not_unicode{"not Unicode", testing::not_unicode("/not-", "unicode")};
Setting text(std::string_view value) {
    return Setting{"text", utf8_to_native(value)};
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
    const ScopedEnvVar local_app_data("LOCALAPPDATA", c.local_app_data.value);
    const ScopedEnvVar user_profile("USERPROFILE", c.user_profile.value);
    // The generic form has '/' on every platform and the u8 form is UTF-8 whatever the native
    // encoding, so one expected text serves all. Its characters may be char8_t, hence the copy by
    // iterators below.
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

// Each test of the home directory gets a temporary directory, under the test
// lock, and points the default base at a place inside it. QEL_HOME starts
// unset here: its values are what these tests are about.
class HomeDir : public ::testing::Test {
  protected:
    void set_home(const std::filesystem::path& home) { home_var_.set(home.native()); }

    // Must stay the first member: local_ is built from its directory, and members are destroyed in
    // reverse, so the variables are put back before the temporary home goes.
    testing::TemporaryHome temp_home_{testing::TemporaryHome::Start::Missing};
    std::filesystem::path local_ = temp_home_.dir() / "local";
    ScopedEnvVar home_var_{"QEL_HOME", std::nullopt};
    ScopedEnvVar local_app_data_{"LOCALAPPDATA", local_.native()};
    ScopedEnvVar user_profile_{"USERPROFILE", std::nullopt};
};

TEST_F(HomeDir, OverrideIsTakenUnchangedAndCreatedWithItsParents) {
    const auto wanted = temp_home_.dir() / "a" / "b c" / "h\xC3\xA9me";
    // The trailing slash, the space and the non-ASCII letter would reveal any normalizing or
    // re-encoding of the override.
    home_var_.set(utf8_to_native(path_to_utf8(wanted) + "/"));
    const auto home = home_dir();
    EXPECT_EQ(path_to_utf8(home), path_to_utf8(wanted) + "/");
    EXPECT_TRUE(std::filesystem::is_directory(wanted));
    // With a usable override the default location must not be created as a side effect.
    EXPECT_FALSE(std::filesystem::exists(local_));
    EXPECT_EQ(settings_path(), home / "settings.json");
}

TEST_F(HomeDir, UnusableOverrideFallsBackToTheDefault) {
    // The first round creates the default directory; the later ones find it there, so an existing
    // directory has to be accepted as well.
    for (const Setting& setting : {unset, empty, not_unicode}) {
        home_var_.set(setting.value);
        EXPECT_EQ(home_dir(), local_ / "qel") << "kind " << setting.kind;
        EXPECT_TRUE(std::filesystem::is_directory(local_ / "qel"));
    }
}

// Guards against caching: a path remembered from the first call would fail the second comparison.
TEST_F(HomeDir, IsResolvedAfreshOnEveryCall) {
    set_home(temp_home_.dir() / "one");
    EXPECT_EQ(home_dir(), temp_home_.dir() / "one");
    set_home(temp_home_.dir() / "two");
    EXPECT_EQ(home_dir(), temp_home_.dir() / "two");
    home_var_.set(std::nullopt);
    EXPECT_EQ(settings_path(), local_ / "qel" / "settings.json");
}

TEST_F(HomeDir, RelativeOverrideStaysRelative) {
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(temp_home_.dir());
    home_var_.set(utf8_to_native("relative/home"));
    std::filesystem::path home;
    // Nothing may leave the test before the working directory is put back, since it is
    // process-wide and lies in a directory that is about to be removed. The result and the check
    // for the directory are therefore stored and judged afterwards.
    EXPECT_NO_THROW(home = home_dir());
    const bool created = std::filesystem::is_directory(temp_home_.dir() / "relative" / "home");
    std::filesystem::current_path(previous);
    EXPECT_EQ(home.generic_string(), "relative/home");
    EXPECT_TRUE(created);
}

TEST_F(HomeDir, AnExistingFileIsAcceptedAsItIs) {
    const auto file = temp_home_.dir() / "plain-file";
    testing::write_bytes(file, "not a directory");
    set_home(file);
    EXPECT_EQ(home_dir(), file);
    EXPECT_EQ(testing::read_bytes(file), "not a directory");
    // With a plain file as home, settings.json cannot exist below it: loading gives the defaults
    // and saving reports false, neither of them a FatalError.
    EXPECT_EQ(load_sync_settings(), SyncSettings{});
    EXPECT_FALSE(save_sync_settings(SyncSettings{}));
    EXPECT_EQ(testing::read_bytes(file), "not a directory");
}

TEST_F(HomeDir, OverrideThatCannotBeCreatedIsFatal) {
    // A regular file in the way stops the creation even for root.
    testing::write_bytes(temp_home_.dir() / "blocker", "");
    set_home(temp_home_.dir() / "blocker" / "home");
    const std::string prefix = "Failed to create QEL_HOME directory: ";
    // The unary plus turns each lambda into a plain function pointer; the lambdas have distinct
    // types and could not share one list otherwise.
    for (auto call :
         {+[] { (void)home_dir(); }, +[] { (void)settings_path(); },
          +[] { (void)load_sync_settings(); }, +[] { (void)save_sync_settings(SyncSettings{}); }}) {
        const auto message = fatal_message(call);
        EXPECT_TRUE(message.starts_with(prefix)) << message;
        EXPECT_GT(message.size(), prefix.size()) << "the system error is missing";
    }
}

TEST_F(HomeDir, DefaultThatCannotBeCreatedIsFatal) {
    testing::write_bytes(temp_home_.dir() / "blocker", "");
    // The base itself is a regular file, so creating qel below it fails. The expected wording
    // differs from that for QEL_HOME, which tells the user which of the two locations is at fault.
    local_app_data_.set((temp_home_.dir() / "blocker").native());
    const auto message = fatal_message([] { (void)home_dir(); });
    const std::string prefix = "Failed to create qel home directory: ";
    EXPECT_TRUE(message.starts_with(prefix)) << message;
    EXPECT_GT(message.size(), prefix.size());
}

}  // namespace
}  // namespace qel
