// The desktop notice as a value, where no desktop takes it. Linux: without a
// session bus, or with one nobody listens on, the notice fails and says why
// (the notification tests show one that is taken). Windows: the balloon is
// taken where the shell has a notification area and refused as a value
// where it has none, which is the Windows lane's case under Wine.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "notify/desktop_notify.hpp"
#include "sync_fixtures/env_var.hpp"
#include "sync_fixtures/native_text.hpp"
#include "sync_fixtures/temp_dir.hpp"

namespace qel::cli {
namespace {

#ifdef _WIN32
// Where a shell has a notification area (the default of --notify is on),
// it takes the balloon; where it has none (a service, or Wine without its
// desktop, as in the Windows lane), the default is off and a balloon asked
// for anyway with --notify fails as a value that says so. Wine cannot show
// what a person on Windows sees: the tray branch is only taken there.
TEST(DesktopNotify, ABalloonIsTakenWhereANotificationAreaIsAndRefusedWhereNone) {
    const bool reachable = desktop_notices_reachable();
    DesktopNotifier notifier;
    const auto first = notifier.show({"qel-sync test", "a balloon from the tests"});
    EXPECT_EQ(first.has_value(), reachable) << (first ? std::string() : first.error());
    if (!first) {
        EXPECT_TRUE(first.error().starts_with("the shell did not show the balloon (error "))
            << first.error();
    }
    // A second notice changes the icon's balloon, or fails the same way.
    const auto second = notifier.show({"qel-sync test", "another"});
    EXPECT_EQ(first.has_value(), second.has_value());
}
#else
TEST(DesktopNotify, NoSessionBusIsAFailureThatSaysSo) {
    const qel::testing::ScopedEnvVar none("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    EXPECT_FALSE(desktop_notices_reachable());
    DesktopNotifier notifier;
    const auto shown = notifier.show({"t", "b"});
    ASSERT_FALSE(shown.has_value());
    EXPECT_EQ(shown.error(), "DBUS_SESSION_BUS_ADDRESS is not set");
}

TEST(DesktopNotify, ABusAddressNobodyListensOnIsUnreachable) {
    const qel::testing::UniqueTempDir dir("qel-nobus-");
    const qel::testing::ScopedEnvVar gone(
        "DBUS_SESSION_BUS_ADDRESS",
        qel::testing::utf8_to_native("unix:path=" + (dir.path() / "bus").string()));
    EXPECT_FALSE(desktop_notices_reachable());
    DesktopNotifier notifier;
    const auto shown = notifier.show({"t", "b"});
    ASSERT_FALSE(shown.has_value());
    EXPECT_TRUE(shown.error().starts_with("cannot connect to the session bus")) << shown.error();
}
#endif

}  // namespace
}  // namespace qel::cli
