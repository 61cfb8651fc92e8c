#pragma once

// Starting a child process (git, or a hook) in a process group (POSIX) or
// job object (Windows) of its own, draining its pipes, waiting for it,
// asking it to stop and terminating it, or relaying its output as it
// comes. process_posix.cpp and process_win32.cpp implement this header;
// run_git.cpp (the git runner) and run_program.cpp (the tool's hooks) hold
// the portable algorithms on top of it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include <qel_sync/process/environment_change.hpp>
#include <qel_sync/process/process_arg.hpp>
#include <qel_sync/result.hpp>

#include "output_buffer.hpp"
#include "output_clock.hpp"

namespace qel {

// Windows' CREATE_NO_WINDOW; other platforms keep the flag and ignore it.
inline constexpr std::uint32_t kCreateNoWindow = 0x08000000;

// A command that has not been started yet.
struct ProcessCommand {
    // A bare name is found through the search path (one rule per
    // platform: child_launch_posix.hpp, executable_search_win32.hpp); a name
    // with a directory part is taken as it is, relative to `directory`.
    std::string_view program;
    std::span<const ProcessArg> args;  // after the program name, each one argument
    bool pipe_stdin = false;           // false: standard input is the null device
    std::uint32_t creation_flags = 0;
    // Applied, in order, to a copy of the caller's environment for this
    // child alone (see environment_change.hpp).
    std::span<const EnvironmentChange> environment;
    // The child's working directory; null: the caller's. A program named
    // with a relative directory part is taken relative to it.
    const std::filesystem::path* directory = nullptr;
    // Standard error goes into standard output's pipe, so that the two keep
    // the order in which they were written.
    bool error_into_output = false;
};

// Sets CREATE_NEW_PROCESS_GROUP, so that a Ctrl-C meant for the caller does
// not reach the child, and CREATE_NO_WINDOW when the caller has no console
// (a scheduled task, a service), where a console program would otherwise
// open a window of its own. Has no effect outside Windows, where every
// child has a process group of its own anyway.
void keep_off_callers_console(ProcessCommand& command);

// What kept `program` from starting, for a person: the system's reason, and
// on Windows the program search's (not found on PATH, a batch file).
std::string describe_spawn_failure(std::string_view program, std::error_code error);

// Sets CREATE_NO_WINDOW so that git, a console program, gets no console
// window of its own. Has no effect outside Windows.
void hide_console_window(ProcessCommand& command);

// Forcibly ends the process with this id; reports nothing. Kept for callers
// that only hold an id: the runner itself terminates through ChildProcess,
// which cannot reach a recycled id.
void kill_process(std::uint32_t pid);

struct CollectedOutput {
    std::string out;
    std::string err;
    std::uint32_t exit_code = 0;
};

// The same, with each stream still in the buffer it was read into, so that
// the caller can drop one before it makes a string of the other.
struct CollectedBuffers {
    OutputBuffer out;
    OutputBuffer err;
    std::uint32_t exit_code = 0;
};

// A started child process and its pipe ends. The process stays un-reaped (its
// handle open) until the object is destroyed, so that terminate() can never
// reach another process that happens to get the same id. Destroying a child
// that is still running terminates its group and reaps it.
class ChildProcess {
  public:
    // Starts the command in a new process group / job. Standard output and
    // standard error are pipes; standard input is a pipe or the null device.
    static Result<ChildProcess, std::error_code> spawn(const ProcessCommand& command);

    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    std::uint32_t id() const;

    // Writes the whole text (continuing after partial and interrupted writes),
    // ignores a write error (a child that closed its input early must not
    // bring the caller down), then closes the write end.
    // Runs on a thread of its own while collect() drains the output: a child
    // that echoes its input would otherwise fill its output pipe and stop
    // reading while we are still writing. It touches only the input pipe, and
    // it gives up (still closing the write end) once terminate() was called,
    // at the latest when the terminated processes' end of the pipe closes.
    void write_input_and_close(std::string_view input);

    // Reads standard output and standard error concurrently to their end, then
    // waits for the process to end and reads its exit code, without reaping.
    // Once terminate() has been called, waits at most `grace` more for the
    // pipes, then closes them. What a terminated process wrote is nobody's
    // business: it may be dropped as soon as the termination is seen, so
    // that a flood cannot go on growing the buffers.
    Result<CollectedBuffers, std::error_code> collect_buffers(std::chrono::milliseconds grace);
    // As collect_buffers(), but gives up at `until` if the pipes are still
    // open or the process still runs then (nullopt); a later collect call
    // goes on from there. A platform may give up at once.
    Result<std::optional<CollectedBuffers>, std::error_code> collect_buffers_until(
        std::chrono::milliseconds grace, std::chrono::steady_clock::time_point until);
    // As collect_buffers(), with each stream joined into one string.
    Result<CollectedOutput, std::error_code> collect(std::chrono::milliseconds grace);

    // From now on, every read of a collect call that brings output, on
    // either pipe, is noted in `clock` (which must outlive the collection),
    // for a watchdog that ends a child once it has been silent too long.
    // Called on the collecting thread, before the collect call.
    void note_output_in(OutputClock& clock) noexcept;

    // From now on, every read of a collect call that brings standard error
    // is also handed to `echo` (on the collecting thread, in order, as the
    // bytes came), for a caller that shows a child's progress while it
    // runs; the collected standard error is the same. `echo` must outlive
    // the collection. Called on the collecting thread, before the collect
    // call.
    using ErrorEcho = std::function<void(std::string_view bytes)>;
    void echo_error_to(const ErrorEcho& echo) noexcept;

    // Asks the process and everything in its group to end (POSIX: SIGTERM to
    // the group, which lets git remove its lock files and ends its hooks),
    // without giving up on its output: a collect() that is waiting goes on
    // until the process closes its pipes. Windows has no such request for a
    // console program without a console, so there this is terminate().
    // Safe to call from another thread while collect() runs, and after the
    // process has ended.
    void request_stop() noexcept;

    // Terminates the process and everything in its group / job, and wakes a
    // collect() that is waiting. Safe to call from another thread while
    // collect() runs, and after the process has ended.
    void terminate() noexcept;

    // Hands the output on to `sink` as it arrives (`from_error`: it came from
    // the standard error pipe), until the process has exited (true) or
    // `until` comes (false). Exiting is all it waits for: a pipe that
    // something else the child started still holds open does not keep it.
    // A later call goes on from there.
    using RelaySink = std::function<void(bool from_error, std::string_view text)>;
    Result<bool, std::error_code> relay_until(const RelaySink& sink,
                                              std::chrono::steady_clock::time_point until);
    // Once the process and its group have ended: hands on what is already in
    // the pipes, without waiting for a writer that escaped the group, and
    // closes them.
    void relay_rest(const RelaySink& sink);

    // How the process ended, once relay_until() or a collect call saw it end.
    struct ExitStatus {
        bool signalled = false;  // POSIX: `code` is the signal
        long long code = 0;
    };
    ExitStatus exit_status() const;

    struct State;

  private:
    explicit ChildProcess(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace qel
