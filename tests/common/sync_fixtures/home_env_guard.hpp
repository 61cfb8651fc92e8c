#pragma once

// Points QEL_HOME, which selects the tool's home directory, at a directory
// for the life of a scope.

#include <filesystem>
#include <optional>
#include <string>

namespace qel::testing {

class HomeEnvGuard {
  public:
    // Remembers QEL_HOME (as absent when unset or not valid Unicode), then
    // sets it to `home`. A failure to change it ends the test.
    static HomeEnvGuard set(const std::filesystem::path& home);

    // Sets QEL_HOME back to the remembered text, or removes it.
    ~HomeEnvGuard();

    // Restores exactly once: neither copied nor moved (set() returns it
    // through guaranteed copy elision).
    HomeEnvGuard(const HomeEnvGuard&) = delete;
    HomeEnvGuard& operator=(const HomeEnvGuard&) = delete;

  private:
    explicit HomeEnvGuard(std::optional<std::string> previous) : previous_(std::move(previous)) {}

    std::optional<std::string> previous_;
};

}  // namespace qel::testing
