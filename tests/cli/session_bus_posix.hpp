#pragma once

// A session bus of the test's own and a notification server on it, for the
// tests of what a watch tells a person: dbus-daemon with a configuration
// written here, listening on a unix socket in the test's temporary
// directory (no address anyone else uses), and a stand-in for the desktop's
// notification server, written with libdbus-1 as the tool's client is, that
// owns org.freedesktop.Notifications and records every Notify it gets.
// Both stop when their objects go, on every path out of a test.

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "background_process.hpp"
#include "sync_fixtures/temp_dir.hpp"

struct DBusConnection;
struct DBusMessage;

namespace qel::testing {

// The dbus-daemon program, or empty when it is not installed.
std::filesystem::path dbus_daemon_program();

class SessionBus {
  public:
    // Starts the daemon and waits until its socket answers; a failure ends
    // the test. It listens on `socket`, or on one in a directory of its own.
    explicit SessionBus(const std::optional<std::filesystem::path>& socket = std::nullopt);
    ~SessionBus() = default;
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

    // "unix:path=...", for DBUS_SESSION_BUS_ADDRESS.
    const std::string& address() const { return address_; }

  private:
    UniqueTempDir dir_{"qel-bus-"};
    std::string address_;
    std::unique_ptr<BackgroundProcess> daemon_;
};

struct ReceivedNotice {
    std::string app;
    std::string summary;
    std::string body;
};

class NotificationServer {
  public:
    // Connects to `address` and owns the name before it returns; a failure
    // ends the test.
    explicit NotificationServer(const std::string& address);
    ~NotificationServer();
    NotificationServer(const NotificationServer&) = delete;
    NotificationServer& operator=(const NotificationServer&) = delete;

    std::vector<ReceivedNotice> received() const;
    // The methods called, in order: "Notify", "GetCapabilities", ...
    std::vector<std::string> calls() const;

  private:
    void serve();
    void answer(DBusMessage* message);

    DBusConnection* connection_ = nullptr;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<ReceivedNotice> received_;
    std::vector<std::string> calls_;
    std::thread thread_;
};

}  // namespace qel::testing
