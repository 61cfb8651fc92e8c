#include "session_bus_posix.hpp"

#include <dbus/dbus.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/fixture_failure.hpp"

namespace qel::testing {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kName = "org.freedesktop.Notifications";

// A bus that lets anyone own any name and call anything: the test is its
// only user, as root in CI.
std::string bus_config(const fs::path& socket) {
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:path=" +
           socket.string() +
           "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

DBusConnection* connect_private(const std::string& address) {
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* connection = dbus_connection_open_private(address.c_str(), &error);
    if (connection != nullptr) {
        dbus_connection_set_exit_on_disconnect(connection, FALSE);
        if (!dbus_bus_register(connection, &error)) {
            dbus_connection_close(connection);
            dbus_connection_unref(connection);
            connection = nullptr;
        }
    }
    dbus_error_free(&error);
    return connection;
}

void close_private(DBusConnection* connection) {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
}

std::string next_string(DBusMessageIter& args) {
    const char* text = "";
    if (dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_STRING) {
        dbus_message_iter_get_basic(&args, &text);
    }
    dbus_message_iter_next(&args);
    return text;
}

}  // namespace

fs::path dbus_daemon_program() {
    for (const char* candidate : {"/usr/bin/dbus-daemon", "/bin/dbus-daemon"}) {
        if (fs::exists(candidate)) {
            return candidate;
        }
    }
    return {};
}

SessionBus::SessionBus(const std::optional<fs::path>& listen_on) {
    const fs::path socket = listen_on.value_or(dir_.path() / "bus");
    const fs::path program = dbus_daemon_program();
    if (program.empty()) {
        throw FixtureFailure("dbus-daemon is not installed (scripts/setup.sh installs it)");
    }
    const fs::path config = dir_.path() / "bus.conf";
    write_bytes(config, bus_config(socket));
    address_ = "unix:path=" + socket.string();
    daemon_ = std::make_unique<BackgroundProcess>(
        program,
        std::vector<std::string>{"--config-file=" + config.string(), "--print-address", "--nofork"},
        dir_.path() / "bus.out", dir_.path() / "bus.err");
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < give_up) {
        if (DBusConnection* probe = connect_private(address_)) {
            close_private(probe);
            return;
        }
        std::this_thread::sleep_for(20ms);
    }
    throw FixtureFailure("dbus-daemon did not answer on " + address_ + ": " +
                         read_bytes(dir_.path() / "bus.err"));
}

NotificationServer::NotificationServer(const std::string& address) {
    dbus_threads_init_default();
    connection_ = connect_private(address);
    if (connection_ == nullptr) {
        throw FixtureFailure("the stand-in notification server cannot connect to " + address);
    }
    DBusError error;
    dbus_error_init(&error);
    const int owned =
        dbus_bus_request_name(connection_, kName, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
    dbus_error_free(&error);
    if (owned != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        close_private(connection_);
        throw FixtureFailure(std::string("the stand-in server cannot own ") + kName);
    }
    thread_ = std::thread([this] { serve(); });
}

NotificationServer::~NotificationServer() {
    stop_ = true;
    thread_.join();
    close_private(connection_);
}

std::vector<ReceivedNotice> NotificationServer::received() const {
    const std::lock_guard lock(mutex_);
    return received_;
}

std::vector<std::string> NotificationServer::calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
}

void NotificationServer::serve() {
    while (!stop_) {
        if (!dbus_connection_read_write(connection_, 50)) {
            return;  // the bus went away
        }
        while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
            if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
                answer(message);
            }
            dbus_message_unref(message);
        }
    }
}

// Records the call, and answers it before anything else happens: the
// client's blocking call returns only after the notice is recorded.
void NotificationServer::answer(DBusMessage* message) {
    const std::string member = dbus_message_get_member(message);
    DBusMessage* reply = nullptr;
    {
        const std::lock_guard lock(mutex_);
        calls_.push_back(member);
        if (member == "Notify" && dbus_message_is_method_call(message, kName, "Notify")) {
            DBusMessageIter args;
            ReceivedNotice notice;
            if (dbus_message_iter_init(message, &args)) {
                notice.app = next_string(args);
                dbus_message_iter_next(&args);  // replaces_id
                next_string(args);              // icon
                notice.summary = next_string(args);
                notice.body = next_string(args);
            }
            received_.push_back(notice);
            reply = dbus_message_new_method_return(message);
            const std::uint32_t id = static_cast<std::uint32_t>(received_.size());
            dbus_message_append_args(reply, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID);
        } else if (member == "GetServerInformation") {
            reply = dbus_message_new_method_return(message);
            const char* name = "stand-in";
            const char* vendor = "qel-sync tests";
            const char* version = "1";
            const char* protocol = "1.2";  // the notification protocol's version
            dbus_message_append_args(reply, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &vendor,
                                     DBUS_TYPE_STRING, &version, DBUS_TYPE_STRING, &protocol,
                                     DBUS_TYPE_INVALID);
        } else if (member == "GetCapabilities") {
            reply = dbus_message_new_method_return(message);
            const char* body = "body";
            const char** caps = &body;
            dbus_message_append_args(reply, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &caps, 1,
                                     DBUS_TYPE_INVALID);
        } else {
            reply = dbus_message_new_error(message, DBUS_ERROR_UNKNOWN_METHOD, member.c_str());
        }
    }
    dbus_connection_send(connection_, reply, nullptr);
    dbus_connection_flush(connection_);
    dbus_message_unref(reply);
}

}  // namespace qel::testing
