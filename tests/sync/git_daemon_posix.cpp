#include "git_daemon_posix.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "sync_fixtures/fixture_failure.hpp"
#include "sync_fixtures/fixture_process.hpp"
#include "sync_fixtures/git_fixtures.hpp"

namespace qel::testing {

namespace {

using namespace std::chrono_literals;

// A port nothing listened on a moment ago; 0 when none could be had.
unsigned free_port() {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        return 0;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    unsigned port = 0;
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(socket);
    return port;
}

}  // namespace

GitDaemon::GitDaemon(const std::filesystem::path& base, const std::string& ready_repository,
                     const std::filesystem::path& logs) {
    const std::optional<std::filesystem::path> git = find_on_path("git");
    if (!git) {
        fail_test("git daemon: no git on PATH");
    }
    std::filesystem::create_directories(logs);
    for (int attempt = 0; attempt < 10 && !daemon_; ++attempt) {
        const unsigned port = free_port();
        if (port == 0) {
            continue;
        }
        const std::string name = "daemon-" + std::to_string(attempt);
        auto daemon = std::make_unique<BackgroundProcess>(
            *git,
            std::vector<std::string>{
                "daemon", "--listen=127.0.0.1", "--port=" + std::to_string(port),
                "--base-path=" + base.string(), "--export-all", "--enable=receive-pack",
                "--reuseaddr", "--informative-errors"},
            logs / (name + ".out"), logs / (name + ".err"));
        port_ = port;
        // Ready once a client is answered; a daemon that ended lost the port.
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until) {
            if (daemon->wait_for_exit(0ms)) {
                break;
            }
            if (git_output(base, {"ls-remote", url(ready_repository)}).success()) {
                daemon_ = std::move(daemon);
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
    }
    if (!daemon_) {
        fail_test("git daemon: could not be started on a free port; see " + logs.string());
    }
}

GitDaemon::~GitDaemon() {
    daemon_->request_stop();
    // One that does not end is killed by the BackgroundProcess destructor.
    (void)daemon_->wait_for_exit(5s);
}

std::string GitDaemon::url(const std::string& repository) const {
    return "git://127.0.0.1:" + std::to_string(port_) + "/" + repository;
}

}  // namespace qel::testing
