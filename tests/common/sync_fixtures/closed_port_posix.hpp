#pragma once

// A TCP port on 127.0.0.1 for tests of a remote that refuses connections.
// POSIX only.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace qel::testing {

// A port on 127.0.0.1 that nothing listens on, for as long as this lives:
// the socket stays bound without listening, so a connection is refused and
// no other test's server can take the port in the meantime (which a port
// closed again at once allowed, and the two runs of a case then ended
// differently).
class ClosedPort {
  public:
    ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        EXPECT_GE(fd_, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port_ = ntohs(address.sin_port);
    }
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    ~ClosedPort() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    unsigned port() const { return port_; }

  private:
    int fd_;
    unsigned port_ = 0;
};

}  // namespace qel::testing
