#include "service/service_manager_link.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include <qel_sync/platform/unique_fd.hpp>

#include "rounds/process_environment.hpp"

namespace qel::cli {

struct ServiceManagerLink::Socket {
    UniqueFd fd;
    sockaddr_un address{};
    socklen_t length = 0;
};

namespace {

std::optional<unsigned long long> whole_number(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 19) {
        return std::nullopt;
    }
    return std::strtoull(text.c_str(), nullptr, 10);
}

}  // namespace

ServiceManagerLink::ServiceManagerLink() {
    const std::optional<std::string> name = environment_value("NOTIFY_SOCKET");
    if (name && !name->empty() && (name->front() == '/' || name->front() == '@')) {
        auto socket = std::make_unique<Socket>();
        socket->address.sun_family = AF_UNIX;
        if (name->size() < sizeof(socket->address.sun_path)) {
            std::memcpy(socket->address.sun_path, name->data(), name->size());
            if (name->front() == '@') {
                socket->address.sun_path[0] = '\0';  // the abstract namespace
            }
            // An abstract name is its bytes exactly, no terminating NUL.
            socket->length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name->size() +
                                                    (name->front() == '/' ? 1 : 0));
            socket->fd.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
            if (socket->fd) {
                socket_ = std::move(socket);
            }
        }
    }
    const std::optional<std::string> pid = environment_value("WATCHDOG_PID");
    const bool ours = !pid || whole_number(*pid) == static_cast<unsigned long long>(::getpid());
    if (const std::optional<std::string> usec = environment_value("WATCHDOG_USEC"); ours && usec) {
        if (const auto value = whole_number(*usec); value && *value > 0) {
            watchdog_ = std::chrono::microseconds(*value);
        }
    }
}

ServiceManagerLink::~ServiceManagerLink() = default;

bool ServiceManagerLink::connected() const {
    return socket_ != nullptr;
}

void ServiceManagerLink::send(std::string_view state) const {
    if (!socket_) {
        return;
    }
    // A manager that is gone or a full queue: the state is lost, as it
    // would be without a manager.
    (void)::sendto(socket_->fd.get(), state.data(), state.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                   reinterpret_cast<const sockaddr*>(&socket_->address), socket_->length);
}

bool stream_is_journal(int descriptor) {
    const std::optional<std::string> stream = environment_value("JOURNAL_STREAM");
    if (!stream) {
        return false;
    }
    const std::size_t colon = stream->find(':');
    if (colon == std::string::npos) {
        return false;
    }
    const auto device = whole_number(stream->substr(0, colon));
    const auto inode = whole_number(stream->substr(colon + 1));
    struct stat status {};
    if (!device || !inode || ::fstat(descriptor, &status) != 0) {
        return false;
    }
    return static_cast<unsigned long long>(status.st_dev) == *device &&
           static_cast<unsigned long long>(status.st_ino) == *inode;
}

}  // namespace qel::cli
