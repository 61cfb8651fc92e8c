/*
 * Carries length-prefixed frames over one loopback TCP connection to the relay. connect reads port
 * and token from the port file, opens the socket and sends the token as the first frame; after
 * that send and receive work independently. Both rest on loops that carry on until the whole count
 * has passed, since a stream socket may move fewer bytes than asked. A false or empty result means
 * the link can no longer be used.
 */
#include "relay_link_win32.hpp"

#include <ws2tcpip.h>

#include <fstream>

namespace qel::git_standin {
namespace {

// One kind byte, then the payload length as four bytes, highest first.
constexpr std::size_t kHeaderSize = 5;
// Data frames are at most 64 KiB; anything far larger is a broken stream.
constexpr std::uint32_t kMaxPayload = 16u << 20;

// Winsock stays initialised for the life of the process: the link may be
// used from a detached thread until the process ends.
bool winsock_ready() {
    static const bool ready = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

bool send_all(SOCKET socket, std::string_view bytes) {
    while (!bytes.empty()) {
        // The cap of 1 MiB keeps the cast to int in range; what send did not take goes out in the
        // next round.
        const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1u << 20));
        const int sent = ::send(socket, bytes.data(), chunk, 0);
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool receive_exact(SOCKET socket, char* into, std::size_t size) {
    while (size > 0) {
        const int chunk = static_cast<int>(std::min<std::size_t>(size, 1u << 20));
        const int got = ::recv(socket, into, chunk, 0);
        // Zero means the peer closed the connection, so a frame cut off midway fails like a socket
        // error.
        if (got <= 0) {
            return false;
        }
        into += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

std::string socket_error(const std::string& what) {
    return what + " failed: Winsock error " + std::to_string(::WSAGetLastError());
}

}  // namespace

std::string be32(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
}

std::uint32_t from_be32(std::string_view bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4 && i < bytes.size(); ++i) {
        // Without the unsigned cast a byte from 0x80 up could sign-extend and overwrite the higher
        // bits. Bytes 00 00 01 02 give 258.
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    }
    return value;
}

std::unique_ptr<RelayLink> RelayLink::connect(const std::filesystem::path& port_file,
                                              std::string& error) {
    std::ifstream in(port_file);
    unsigned port = 0;
    std::string token;
    if (!(in >> port >> token) || port == 0 || port > 65535) {
        error = "no git relay: cannot read its port file " + port_file.string();
        return nullptr;
    }
    if (!winsock_ready()) {
        error = socket_error("WSAStartup");
        return nullptr;
    }
    const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET) {
        error = socket_error("socket");
        return nullptr;
    }
    // The link owns the socket from here on, so each early return below closes it. The error text
    // is built before that close, while WSAGetLastError still holds the reason.
    std::unique_ptr<RelayLink> link(new RelayLink(socket));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = socket_error("connecting to the git relay on 127.0.0.1:" + std::to_string(port));
        return nullptr;
    }
    // Small frames should leave at once instead of waiting to be merged with later ones.
    const BOOL no_delay = TRUE;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&no_delay),
                 sizeof no_delay);
    if (!link->send(frame::kToken, token)) {
        error = socket_error("sending to the git relay");
        return nullptr;
    }
    return link;
}

RelayLink::~RelayLink() {
    ::closesocket(socket_);
}

bool RelayLink::send(char kind, std::string_view payload) {
    std::string bytes(1, kind);
    bytes += be32(static_cast<std::uint32_t>(payload.size()));
    bytes += payload;
    // The lock spans all the partial sends of one frame; otherwise another thread's bytes could
    // land inside it.
    const std::lock_guard lock(send_mutex_);
    return send_all(socket_, bytes);
}

std::optional<Frame> RelayLink::receive() {
    char header[kHeaderSize];
    if (!receive_exact(socket_, header, kHeaderSize)) {
        return std::nullopt;
    }
    const std::uint32_t size = from_be32(std::string_view(header + 1, 4));
    // Checked before the allocation, so a garbled length cannot ask for up to 4 GiB.
    if (size > kMaxPayload) {
        return std::nullopt;
    }
    Frame frame{header[0], std::string(size, '\0')};
    if (!receive_exact(socket_, frame.payload.data(), size)) {
        return std::nullopt;
    }
    return frame;
}

}  // namespace qel::git_standin
