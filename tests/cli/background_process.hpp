#pragma once

// A program started in the background with its output going to files, so
// that a test can watch it, ask it to stop as a user would, and see what it
// left running.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qel::testing {

class BackgroundProcess {
  public:
    // Starts `program` with `args`, standard input from the null device and
    // standard output and error written to the two files. A failure to start
    // ends the test.
    BackgroundProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                      const std::filesystem::path& out_file, const std::filesystem::path& err_file);
    // A process still running is killed and waited for.
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    std::uint32_t pid() const;

    // POSIX: SIGTERM. Windows: the tool's stop event
    // "Local\qel-sync-stop-<pid>", then Ctrl-Break to its own console
    // process group (Ctrl-C cannot be sent to a single process group).
    void request_stop();
    // POSIX only: SIGINT, as Ctrl-C in a terminal sends it.
    void interrupt();
    // POSIX: SIGHUP, as a closed terminal sends it; Windows: request_stop().
    void hang_up();

    // The exit code once the process has ended, or nothing when it is still
    // running after `limit`.
    std::optional<std::uint32_t> wait_for_exit(std::chrono::milliseconds limit);

    // Processes this one started that are still alive: on POSIX those that
    // carry the marker this object put into its environment, on Windows
    // those whose parent it is.
    std::vector<std::uint32_t> live_descendants() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace qel::testing
