#pragma once

// A process started by the tests and killed by them without warning, as a
// crash or SIGKILL would end it: no handler, no clean-up of its own runs.

#include <cstdint>
#include <filesystem>
#include <memory>

namespace qel::testing {

class CallerProcess {
  public:
    // Starts `program` with no arguments and the test's environment; a
    // failure ends the test.
    explicit CallerProcess(const std::filesystem::path& program);
    // Kills it if still running, and waits for its end.
    ~CallerProcess();
    CallerProcess(const CallerProcess&) = delete;
    CallerProcess& operator=(const CallerProcess&) = delete;

    bool started() const;
    // SIGKILL on POSIX, TerminateProcess on Windows; returns once it has ended.
    void kill();

    struct State;

  private:
    std::unique_ptr<State> state_;
};

}  // namespace qel::testing
