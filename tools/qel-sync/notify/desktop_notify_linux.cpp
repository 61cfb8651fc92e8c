#include "notify/desktop_notify.hpp"

#include <cstdint>
#include <cstdlib>
#include <memory>

#include <dbus/dbus.h>

namespace qel::cli {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kObject = "/org/freedesktop/Notifications";

struct ErrorBox {
    DBusError error;
    ErrorBox() { dbus_error_init(&error); }
    ~ErrorBox() { dbus_error_free(&error); }
    ErrorBox(const ErrorBox&) = delete;
    ErrorBox& operator=(const ErrorBox&) = delete;
    std::string text(const char* what) const {
        return std::string(what) +
               (dbus_error_is_set(&error) ? std::string(": ") + error.message : std::string());
    }
};

// A private connection: closed and released together, so that no shared
// connection of libdbus lives on, and a bus that goes away never ends the
// process (libdbus's default for bus connections).
struct ConnectionClose {
    void operator()(DBusConnection* connection) const {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionClose>;

struct MessageUnref {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

Result<Connection, std::string> connect_session_bus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == '\0') {
        return unexpected(std::string("DBUS_SESSION_BUS_ADDRESS is not set"));
    }
    ErrorBox error;
    Connection connection(dbus_connection_open_private(address, &error.error));
    if (!connection) {
        return unexpected(error.text("cannot connect to the session bus"));
    }
    dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);
    if (!dbus_bus_register(connection.get(), &error.error)) {
        return unexpected(error.text("the session bus refused the connection"));
    }
    return connection;
}

}  // namespace

struct DesktopNotifier::Platform {};

bool desktop_notices_reachable() {
    return connect_session_bus().has_value();
}

DesktopNotifier::DesktopNotifier() = default;
DesktopNotifier::~DesktopNotifier() = default;

Result<void, std::string> DesktopNotifier::show(const DesktopNotice& notice) {
    auto connection = connect_session_bus();
    if (!connection) {
        return unexpected(connection.error());
    }
    Message call(dbus_message_new_method_call(kService, kObject, kService, "Notify"));
    if (!call) {
        return unexpected(std::string("out of memory"));
    }
    // Notify(app_name s, replaces_id u, app_icon s, summary s, body s,
    //        actions as, hints a{sv}, expire_timeout i)
    const char* app = "qel-sync";
    const std::uint32_t replaces = 0;
    const char* icon = "dialog-information";
    // libdbus checks UTF-8 and would end the process on bad text: the
    // texts are valid UTF-8 by contract, and checked again here.
    if (!dbus_validate_utf8(notice.title.c_str(), nullptr) ||
        !dbus_validate_utf8(notice.body.c_str(), nullptr)) {
        return unexpected(std::string("the notice is not valid UTF-8"));
    }
    const char* summary = notice.title.c_str();
    const char* body = notice.body.c_str();
    const std::int32_t expire = -1;  // the server's default
    DBusMessageIter args;
    dbus_message_iter_init_append(call.get(), &args);
    DBusMessageIter actions;
    DBusMessageIter hints;
    const bool built = dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &app) &&
                       dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &replaces) &&
                       dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &icon) &&
                       dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &summary) &&
                       dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &body) &&
                       dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "s", &actions) &&
                       dbus_message_iter_close_container(&args, &actions) &&
                       dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &hints) &&
                       dbus_message_iter_close_container(&args, &hints) &&
                       dbus_message_iter_append_basic(&args, DBUS_TYPE_INT32, &expire);
    if (!built) {
        return unexpected(std::string("out of memory"));
    }
    ErrorBox error;
    Message reply(dbus_connection_send_with_reply_and_block(
        connection->get(), call.get(), static_cast<int>(kNoticeAnswerWait.count()), &error.error));
    if (!reply) {
        return unexpected(error.text("the notification server did not take the notice"));
    }
    return {};
}

}  // namespace qel::cli
