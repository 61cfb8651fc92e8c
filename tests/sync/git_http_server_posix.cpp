#include "git_http_server_posix.hpp"

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/fixture_failure.hpp"
#include "sync_fixtures/fixture_process.hpp"

namespace qel::testing {

namespace {

using namespace std::chrono_literals;

}  // namespace

GitHttpServer::GitHttpServer(const std::filesystem::path& base, const std::filesystem::path& logs) {
    const std::optional<std::filesystem::path> python = find_on_path("python3");
    if (!python) {
        fail_test("git http server: no python3 on PATH");
    }
    std::filesystem::create_directories(logs);
    const std::filesystem::path port_file = logs / "http-port";
    server_ = std::make_unique<BackgroundProcess>(
        *python, std::vector<std::string>{QEL_GIT_HTTP_SERVER, base.string(), port_file.string()},
        logs / "http.out", logs / "http.err");
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (port_.empty()) {
        if (const std::optional<std::string> written = try_read_bytes(port_file)) {
            port_ = written->substr(0, written->find('\n'));
        } else if (server_->wait_for_exit(0ms) || std::chrono::steady_clock::now() > until) {
            fail_test("git http server: not listening; see " + (logs / "http.err").string());
        } else {
            std::this_thread::sleep_for(20ms);
        }
    }
}

GitHttpServer::~GitHttpServer() {
    server_->request_stop();
    // One that does not end is killed by the BackgroundProcess destructor.
    (void)server_->wait_for_exit(5s);
}

std::string GitHttpServer::url(const std::string& repository) const {
    return "http://127.0.0.1:" + port_ + "/" + repository;
}

}  // namespace qel::testing
