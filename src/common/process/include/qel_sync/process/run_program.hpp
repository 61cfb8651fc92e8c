#pragma once

// Running a program other than git (the tool's on-change command) to its
// end, within a time limit, with its output relayed to the caller's own
// standard output and error as it arrives (run_program), or kept for the
// caller (capture_program). No shell is involved on either
// platform: the program gets exactly the arguments given.
//
// Calling sequence: fill a ProgramRun and call run_program(), which blocks
// the calling thread until the program's time is over and returns what
// became of it. Any thread may call it; the relay writes to the caller's
// standard output and error directly (POSIX: descriptors 1 and 2; Windows:
// the standard handles), so a caller that buffers its own output flushes it
// first, and two calls at a time interleave their relayed output.
//
// The program gets:
// - the working directory `directory` (the caller's when empty);
// - the caller's environment with `environment` applied
//   (environment_change.hpp);
// - standard input from the null device, or a pipe that carries `input` and
//   then ends (when `input` is set; it is written before the program's
//   output is read, so it should fit the pipe, 64 KiB on Linux, or the
//   program must read it before it writes much); standard output and error
//   pipes that this function reads, or one pipe for both when `output` is
//   OutputTarget::Error (so that their order is kept), and no other
//   descriptor or handle of the caller.
//
// Where the program is found: a name without a directory part is searched
// for in PATH (POSIX: execvp's rule; Windows: absolute entries only, the
// name with ".exe" when it has no extension, never the caller's own or
// current directory); a name with a directory part is taken relative to
// `directory`. Windows refuses a ".bat" or ".cmd" file: only cmd.exe runs
// it, and cmd.exe would read the arguments by its own rules.
//
// The program and everything it starts form one unit (POSIX: a process
// group of its own; Windows: a job object, CREATE_NEW_PROCESS_GROUP so that
// a Ctrl-C meant for the caller does not reach it). The program's time ends
// when its main process exits, when `time_limit` passes or when
// `stop_requested` says so (asked every `stop_check`). Then whatever is
// left of the unit is ended (at a stop request first asked: POSIX SIGTERM
// to the group, SIGKILL after `stop_grace`; Windows has no such request for
// a console program without a console, and terminates the job at once),
// what is already in the pipes is relayed, and the pipes are closed. So
// when run_program returns, nothing the program started runs on, except
// what escaped on purpose (a new session, a job breakaway), and even that
// no longer holds the caller's standard output: it writes into a pipe
// nobody reads (POSIX: it gets SIGPIPE or EPIPE). On POSIX the program also
// dies with the calling thread (parent-death signal), should that end
// first.
//
// Failures are values: a program that cannot be found or started is
// Kind::NotStarted with the system's reason in `problem`. A write to the
// caller's output that fails (a closed pipe) drops the rest of that
// stream's output and does not end the program early; SIGPIPE is not
// raised in the caller.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <qel_sync/process/environment_change.hpp>
#include <qel_sync/process/process_arg.hpp>

namespace qel {

enum class OutputTarget {
    Output,  // the program's standard output to ours, its errors to our errors
    Error,   // both to our standard error, in the order written
};

struct ProgramRun {
    // UTF-8 text (POSIX: bytes, passed on unchanged); borrowed for the call.
    std::string_view program;
    std::span<const ProcessArg> args;
    std::filesystem::path directory;
    std::span<const EnvironmentChange> environment;
    OutputTarget output = OutputTarget::Output;
    std::chrono::milliseconds time_limit{60'000};
    // How long the unit has to end by itself after a stop request.
    std::chrono::milliseconds stop_grace{1'000};
    // How often `stop_requested` is asked; it is called on the calling
    // thread, and not at all when empty.
    std::chrono::milliseconds stop_check{100};
    std::function<bool()> stop_requested;
    // What the program reads on standard input; the null device when absent.
    // Borrowed for the call.
    std::optional<std::string_view> input;
};

struct ProgramOutcome {
    enum class Kind {
        Exited,      // `code` is the exit code
        Signalled,   // POSIX: `code` is the signal that ended it
        TimedOut,    // ended at the time limit
        Stopped,     // ended because stop_requested said so
        NotStarted,  // `problem` says why
    };
    Kind kind = Kind::NotStarted;
    long long code = 0;  // a Windows exit code is a 32-bit unsigned number
    std::string problem;

    bool succeeded() const { return kind == Kind::Exited && code == 0; }
};

ProgramOutcome run_program(const ProgramRun& run);

// A program's outcome with what it wrote. Its output is kept as bytes, not
// decoded.
struct CapturedProgram {
    ProgramOutcome outcome;
    std::string out;
    std::string err;  // with OutputTarget::Error, both streams in the order written
};

// As run_program, except that the program's output is kept and returned
// instead of relayed: for a question to another program (a service
// manager's environment), whose answer the caller reads. Its size is not
// bounded; ask only programs whose answer is small.
CapturedProgram capture_program(const ProgramRun& run);

}  // namespace qel
