#pragma once

// An HTTP server on 127.0.0.1 that gives every request one fixed answer
// (a 401 that asks for credentials, a 404), or a second one to a request
// that carries credentials: the remote of the tests that show what the
// tool says when git would have to prompt. Started by the test, stopped
// when the object goes, and after a minute in any case.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "sync_fixtures/fixture_failure.hpp"

namespace qel::testing {

// Answers every request on 127.0.0.1 with one fixed response until it is
// destroyed, and for at most a minute in any case.
class FixedAnswerServer {
  public:
    explicit FixedAnswerServer(std::string response, std::string with_credentials = {})
        : response_(std::move(response)), with_credentials_(std::move(with_credentials)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            fail_test("cannot listen on 127.0.0.1");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~FixedAnswerServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    FixedAnswerServer(const FixedAnswerServer&) = delete;
    FixedAnswerServer& operator=(const FixedAnswerServer&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/repo.git"; }

  private:
    void serve() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!stop_ && std::chrono::steady_clock::now() < end) {
            pollfd ready{listener_, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0) {
                continue;
            }
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            // The request's head, read until its blank line (or a second).
            std::string request;
            char buffer[4096];
            pollfd readable{client, POLLIN, 0};
            while (request.find("\r\n\r\n") == std::string::npos &&
                   ::poll(&readable, 1, 1000) > 0) {
                const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    break;
                }
                request.append(buffer, static_cast<std::size_t>(got));
            }
            const bool credentials = !with_credentials_.empty() &&
                                     request.find("\r\nAuthorization: ") != std::string::npos;
            const std::string& answer = credentials ? with_credentials_ : response_;
            [[maybe_unused]] const ssize_t sent =
                ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    std::string response_;
    std::string with_credentials_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

inline std::string http_response(const std::string& status, const std::string& extra_headers,
                                 const std::string& body,
                                 const std::string& content_type = "text/plain") {
    return "HTTP/1.1 " + status + "\r\n" + extra_headers + "Content-Type: " + content_type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
}

// A smart-HTTP ref advertisement (protocol version 0) of one branch,
// "main" at `commit`, which is all `git ls-remote` asks for.
inline std::string ref_advertisement(const std::string& commit) {
    const auto packet = [](const std::string& line) {
        static constexpr char kHex[] = "0123456789abcdef";
        const std::size_t size = line.size() + 4;
        std::string length;
        for (int shift = 12; shift >= 0; shift -= 4) {
            length += kHex[(size >> shift) & 0xf];
        }
        return length + line;
    };
    const std::string body =
        packet("# service=git-upload-pack\n") + "0000" +
        packet(commit + " HEAD" + std::string(1, '\0') + "symref=HEAD:refs/heads/main\n") +
        packet(commit + " refs/heads/main\n") + "0000";
    return http_response("200 OK", "Cache-Control: no-cache\r\n", body,
                         "application/x-git-upload-pack-advertisement");
}

}  // namespace qel::testing
