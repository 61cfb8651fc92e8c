#include <qel_sync/process/run_program.hpp>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "caller_output.hpp"
#include "process.hpp"

namespace qel {
namespace {

using Clock = std::chrono::steady_clock;

// The program's output, routed to our standard output or error. A stream
// that refused a write (its reader went away) gets nothing more; the other
// one still does, and the program is not ended for it.
class OutputRelay {
  public:
    explicit OutputRelay(OutputTarget target) : target_(target) {}

    void operator()(bool from_error, std::string_view text) {
        const bool to_error = from_error || target_ == OutputTarget::Error;
        bool& open = to_error ? error_open_ : output_open_;
        if (open) {
            open = write_to_caller_stream(to_error, text);
        }
    }

  private:
    OutputTarget target_;
    bool output_open_ = true;
    bool error_open_ = true;
};

enum class TimeEnd { Exited, TimedOut, Stopped };

bool stop_was_requested(const ProgramRun& run) {
    return run.stop_requested && run.stop_requested();
}

// Relays until the main process exits, the time limit passes or a stop is
// requested (then the unit is asked to stop and given stop_grace).
Result<TimeEnd, std::error_code> relay_while_running(ChildProcess& child, const ProgramRun& run,
                                                     const ChildProcess::RelaySink& sink,
                                                     Clock::time_point deadline) {
    while (true) {
        if (stop_was_requested(run)) {
            child.request_stop();
            auto exited =
                child.relay_until(sink, std::min(deadline, Clock::now() + run.stop_grace));
            if (!exited) {
                return unexpected(exited.error());
            }
            return TimeEnd::Stopped;
        }
        const Clock::time_point next =
            run.stop_requested ? std::min(deadline, Clock::now() + run.stop_check) : deadline;
        auto exited = child.relay_until(sink, next);
        if (!exited) {
            return unexpected(exited.error());
        }
        if (*exited) {
            return TimeEnd::Exited;
        }
        if (Clock::now() >= deadline) {
            return TimeEnd::TimedOut;
        }
    }
}

// run_program and capture_program: the program's output goes to `sink`.
ProgramOutcome run_with_sink(const ProgramRun& run, const ChildProcess::RelaySink& sink) {
    using Kind = ProgramOutcome::Kind;
    if (run.program.empty()) {
        return {Kind::NotStarted, 0, "no program was given"};
    }
    ProcessCommand command;
    command.program = run.program;
    command.args = run.args;
    command.environment = run.environment;
    command.directory = run.directory.empty() ? nullptr : &run.directory;
    command.error_into_output = run.output == OutputTarget::Error;
    command.pipe_stdin = run.input.has_value();
    keep_off_callers_console(command);

    const Clock::time_point deadline = Clock::now() + run.time_limit;
    auto child = ChildProcess::spawn(command);
    if (!child) {
        return {Kind::NotStarted, 0, describe_spawn_failure(run.program, child.error())};
    }
    if (run.input) {
        child->write_input_and_close(*run.input);
    }
    const auto ended = relay_while_running(*child, run, sink, deadline);
    // At the time limit or a stop, all of the unit; after an exit, whatever
    // the program left running. Its pipes are then ours to close, whoever
    // else escaped with them.
    child->terminate();
    child->relay_rest(sink);
    if (!ended) {
        return {Kind::NotStarted, 0, "waiting for it failed: " + ended.error().message()};
    }
    switch (*ended) {
        case TimeEnd::Stopped:
            return {Kind::Stopped, 0, {}};
        case TimeEnd::TimedOut:
            return {Kind::TimedOut, 0, {}};
        case TimeEnd::Exited:
            break;
    }
    const ChildProcess::ExitStatus status = child->exit_status();
    return {status.signalled ? Kind::Signalled : Kind::Exited, status.code, {}};
}

}  // namespace

ProgramOutcome run_program(const ProgramRun& run) {
    OutputRelay relay(run.output);
    return run_with_sink(
        run, [&relay](bool from_error, std::string_view text) { relay(from_error, text); });
}

CapturedProgram capture_program(const ProgramRun& run) {
    CapturedProgram captured;
    const bool joined = run.output == OutputTarget::Error;
    captured.outcome =
        run_with_sink(run, [&captured, joined](bool from_error, std::string_view text) {
            (from_error || joined ? captured.err : captured.out).append(text);
        });
    return captured;
}

}  // namespace qel
