#include <qel_sync/git/run_git.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include <qel_sync/text/utf8.hpp>

#include "completion_channel.hpp"
#include "process.hpp"

namespace qel {
namespace {

// How long the pipes may stay open after git was terminated: not at all.
// Nothing a terminated git wrote is wanted, a process that escaped the
// termination must not hold the call up, and reading on would only take the
// processor from the killed processes, which have to run to end (on a busy
// machine that alone took up to the whole former grace of 20 ms).
constexpr std::chrono::milliseconds kGraceAfterTermination{0};

// How long the calling thread collects on its own before it starts the
// watchdog (see run_git).
constexpr std::chrono::milliseconds kWatchdogDelay{20};

// Waiting longer than this is the same as waiting for ever; capping the
// limit keeps the deadline arithmetic from overflowing.
constexpr std::chrono::hours kLongestWait{24 * 365 * 100};

std::chrono::steady_clock::time_point deadline_after(Duration limit) {
    const auto cap = std::chrono::duration_cast<std::chrono::seconds>(kLongestWait);
    if (limit.seconds >= static_cast<std::uint64_t>(cap.count())) {
        return std::chrono::steady_clock::now() + kLongestWait;
    }
    const auto nanos = std::min<std::uint32_t>(limit.nanos, 999'999'999);
    return std::chrono::steady_clock::now() +
           std::chrono::seconds(static_cast<std::int64_t>(limit.seconds)) +
           std::chrono::nanoseconds(nanos);
}

// Whether git was still running (or its output still being collected) at
// the deadline. Checked by the caller itself, so that a git which ends
// just after its limit is a Timeout also when the watchdog thread gets the
// processor only later (it would then find the completion message waiting):
// the result does not depend on when that thread is scheduled.
bool ran_past(std::chrono::steady_clock::time_point deadline) {
    return std::chrono::steady_clock::now() >= deadline;
}

// The thread that terminates git when the limit runs out. It learns that git
// has finished through the completion channel; the destructor wakes it (by
// dropping the sender) and joins it on every way out of the runner.
class Watchdog {
  public:
    Watchdog(ChildProcess& child, std::chrono::steady_clock::time_point deadline,
             std::shared_ptr<std::atomic<bool>> timed_out) {
        auto [sender, receiver] = make_completion_channel();
        sender_.emplace(std::move(sender));
        thread_ = std::thread([&child, deadline, flag = std::move(timed_out),
                               receiver = std::move(receiver)]() mutable {
            if (receiver.receive_until(deadline)) {
                return;
            }
            // The flag first: whenever the watchdog acted, the caller must
            // see it, even if the termination itself achieves nothing.
            flag->store(true, std::memory_order_relaxed);
            child.terminate();
        });
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    ~Watchdog() { stop(); }

    // Tells the watchdog that git has finished and waits for it to end.
    void finish() {
        if (sender_) {
            sender_->send();
        }
        stop();
    }

  private:
    void stop() {
        sender_.reset();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    std::optional<CompletionSender> sender_;
    std::thread thread_;
};

// Feeds git's standard input on a thread of its own while the calling thread
// drains the output, and joins that thread on every way out.
class InputWriter {
  public:
    InputWriter(ChildProcess& child, std::string_view input)
        : thread_([&child, input] { child.write_input_and_close(input); }) {}
    InputWriter(const InputWriter&) = delete;
    InputWriter& operator=(const InputWriter&) = delete;
    ~InputWriter() { thread_.join(); }

  private:
    std::thread thread_;
};

// Standard output decoded with replacement and trimmed in place, so that a
// large output is never held twice.
std::string success_text(OutputBuffer& buffer) {
    std::string out = buffer.take_decoded();
    const std::string_view trimmed = trim_white_space(out);
    const auto begin = static_cast<std::size_t>(trimmed.data() - out.data());
    out.erase(begin + trimmed.size());
    out.erase(0, begin);
    return out;
}

// The result of a git that ended by itself. Each path gives back the stream
// it discards before it makes a string of the other, so that a large output
// is never held twice.
GitResult outcome(CollectedBuffers& collected, int highest_success) {
    if (collected.exit_code > static_cast<std::uint32_t>(highest_success)) {
        collected.out.clear();
        return unexpected(Nonzero{collected.err.take_decoded()});
    }
    collected.err.clear();
    return success_text(collected.out);
}

}  // namespace

GitResult run_git(std::span<const GitArg> args, std::optional<std::string_view> input,
                  Duration limit) {
    return run_git_up_to_exit(args, input, limit, 0);
}

GitResult run_git_up_to_exit(std::span<const GitArg> args, std::optional<std::string_view> input,
                             Duration limit, int highest_success) {
    ProcessCommand command;
    command.program = "git";
    command.args = args;
    command.pipe_stdin = input.has_value();
    hide_console_window(command);

    auto spawned = ChildProcess::spawn(command);
    if (!spawned) {
        return unexpected(SpawnFailed{});
    }
    // Declared before the threads, so that it outlives both: the watchdog
    // terminates through it, and only its destructor releases git's process.
    ChildProcess child = std::move(spawned).value();

    const auto deadline = deadline_after(limit);

    // Most git commands are done within milliseconds. Starting a thread costs
    // a good part of what such a command costs, so the calling thread first
    // collects on its own, for at most kWatchdogDelay and never past the
    // limit; only a git still running then gets its watchdog, whose deadline
    // stays the one counted from git's start. A git that is fed input gets
    // its watchdog at once, since the writer has to run alongside anyway.
    if (!input) {
        auto early = child.collect_buffers_until(
            kGraceAfterTermination,
            std::min(deadline, std::chrono::steady_clock::now() + kWatchdogDelay));
        if (!early) {
            return unexpected(Io{early.error()});
        }
        if (*early) {
            if (ran_past(deadline)) {
                return unexpected(Timeout{});
            }
            return outcome(**early, highest_success);
        }
    }

    auto timed_out = std::make_shared<std::atomic<bool>>(false);
    Watchdog watchdog(child, deadline, timed_out);

    auto collected = [&] {
        std::optional<InputWriter> writer;
        if (input) {
            writer.emplace(child, *input);
        }
        return child.collect_buffers(kGraceAfterTermination);
    }();
    const bool late = ran_past(deadline);
    watchdog.finish();

    if (!collected) {
        return unexpected(Io{collected.error()});
    }
    if (timed_out->load(std::memory_order_relaxed) || late) {
        return unexpected(Timeout{});
    }
    return outcome(*collected, highest_success);
}

}  // namespace qel
