#pragma once

// git's smart HTTP for the repositories under one folder, on 127.0.0.1,
// pushes allowed, for the life of the object: git_http_server.py (beside
// this file) running `git http-backend` for each request, on a port the
// system chose for it, so that no other process can take it meanwhile.
// Stopped (and waited for) by the destructor on every path. POSIX only: on
// the Windows lane the test cannot start the Linux server under Wine.

#include <filesystem>
#include <memory>
#include <string>

#include "background_process.hpp"

namespace qel::testing {

class GitHttpServer {
  public:
    // Starts the server for the repositories under `base` and returns once
    // it listens; one that cannot be started ends the test.
    GitHttpServer(const std::filesystem::path& base, const std::filesystem::path& logs);
    ~GitHttpServer();
    GitHttpServer(const GitHttpServer&) = delete;
    GitHttpServer& operator=(const GitHttpServer&) = delete;

    // "http://127.0.0.1:<port>/<repository>"
    std::string url(const std::string& repository) const;

  private:
    std::string port_;
    std::unique_ptr<BackgroundProcess> server_;
};

}  // namespace qel::testing
