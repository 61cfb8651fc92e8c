#pragma once

// A `git daemon` serving the repositories under one folder over git:// on
// 127.0.0.1, pushes allowed, for the life of the object: on a port that was
// free, found by binding port 0 and then starting the daemon there, again
// on another port when something took it meanwhile. Stopped (and waited
// for) by the destructor on every path. POSIX only: on the Windows lane a
// Linux daemon cannot be started by the test under Wine.

#include <filesystem>
#include <memory>
#include <string>

#include "background_process.hpp"

namespace qel::testing {

class GitDaemon {
  public:
    // Starts the daemon for the repositories under `base`, and returns once
    // it answers for `ready_repository` (a path under `base`). A daemon that
    // cannot be started ends the test.
    GitDaemon(const std::filesystem::path& base, const std::string& ready_repository,
              const std::filesystem::path& logs);
    ~GitDaemon();
    GitDaemon(const GitDaemon&) = delete;
    GitDaemon& operator=(const GitDaemon&) = delete;

    // "git://127.0.0.1:<port>/<repository>"
    std::string url(const std::string& repository) const;

  private:
    unsigned port_ = 0;
    std::unique_ptr<BackgroundProcess> daemon_;
};

}  // namespace qel::testing
