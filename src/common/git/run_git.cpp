#include <qel_sync/git/run_git.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <qel_sync/text/utf8.hpp>

#include "completion_channel.hpp"
#include "process/process.hpp"
#include "progress_text.hpp"
#include "repository_environment.hpp"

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

using Clock = std::chrono::steady_clock;

// A limit as a span of time, no longer than kLongestWait.
Clock::duration capped(Duration limit) {
    const auto cap = std::chrono::duration_cast<std::chrono::seconds>(kLongestWait);
    if (limit.seconds >= static_cast<std::uint64_t>(cap.count())) {
        return kLongestWait;
    }
    const auto nanos = std::min<std::uint32_t>(limit.nanos, 999'999'999);
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(static_cast<std::int64_t>(limit.seconds)) +
        std::chrono::nanoseconds(nanos));
}

// When git is due to be stopped: at a fixed time (an ordinary call's limit,
// a transfer's ceiling), or earlier once it has been silent for `silence`,
// which moves the time on with each output. Read by the watchdog and by
// the caller; the clock is the only part that changes meanwhile.
struct StopRule {
    Clock::time_point ceiling;
    const OutputClock* clock = nullptr;  // none: the ceiling alone
    Clock::duration silence{};

    Clock::time_point due() const {
        if (clock == nullptr) {
            return ceiling;
        }
        return std::min(ceiling, clock->last_output() + silence);
    }
};

// Whether git was still running (or its output still being collected) when
// it was due to be stopped. Checked by the caller itself, so that a git which
// ends just after its limit is a Timeout also when the watchdog thread gets
// the processor only later (it would then find the completion message
// waiting): the result does not depend on when that thread is scheduled.
bool ran_past(const StopRule& rule) {
    return Clock::now() >= rule.due();
}

// The thread that stops git when the limit runs out: it asks first, and
// terminates what still runs kStopGrace later. Under a silence limit it
// wakes at each due time and sleeps on when output has moved that time on.
// It learns that git has finished through the completion channel; the
// destructor wakes it (by dropping the sender) and joins it on every way
// out of the runner.
class Watchdog {
  public:
    // Starts the thread; the system's refusal of a thread comes back as
    // its error instead of an exception.
    static Result<std::unique_ptr<Watchdog>, std::error_code> start(
        ChildProcess& child, StopRule rule, std::shared_ptr<std::atomic<bool>> timed_out) {
        auto watchdog = std::unique_ptr<Watchdog>(new Watchdog());
        auto [sender, receiver] = make_completion_channel();
        watchdog->sender_.emplace(std::move(sender));
        try {
            watchdog->thread_ = std::thread([&child, rule, flag = std::move(timed_out),
                                             receiver = std::move(receiver)]() mutable {
                Clock::time_point due = rule.due();
                while (true) {
                    if (receiver.receive_until(due)) {
                        return;
                    }
                    const Clock::time_point moved = rule.due();
                    if (moved <= due || Clock::now() >= moved) {
                        break;
                    }
                    due = moved;
                }
                // The flag first: whenever the watchdog acted, the caller
                // must see it, even if the stop itself achieves nothing.
                flag->store(true, std::memory_order_relaxed);
                child.request_stop();
                if (receiver.receive_until(due + capped(kStopGrace))) {
                    return;
                }
                child.terminate();
            });
        } catch (const std::system_error& e) {
            return unexpected(e.code());
        }
        return watchdog;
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
    Watchdog() = default;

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
    static Result<std::unique_ptr<InputWriter>, std::error_code> start(ChildProcess& child,
                                                                       std::string_view input) {
        auto writer = std::unique_ptr<InputWriter>(new InputWriter());
        try {
            writer->thread_ = std::thread([&child, input] { child.write_input_and_close(input); });
        } catch (const std::system_error& e) {
            return unexpected(e.code());
        }
        return writer;
    }
    InputWriter(const InputWriter&) = delete;
    InputWriter& operator=(const InputWriter&) = delete;
    ~InputWriter() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

  private:
    InputWriter() = default;
    std::thread thread_;
};

// A thread the call needs was refused: git, started already, is ended and
// reaped (by the ChildProcess going out of scope) before the call returns.
GitResult refused(ChildProcess& child, std::error_code error) {
    child.terminate();
    return unexpected(Io{error});
}

enum class OutputForm { Text, Bytes };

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
// is never held twice. A transfer's standard error is mostly progress
// redrawn in place: of that, only what stayed on the screen is kept.
GitResult outcome(CollectedBuffers& collected, int highest_success, bool progress_on_stderr,
                  OutputForm form) {
    if (collected.exit_code > static_cast<std::uint32_t>(highest_success)) {
        collected.out.clear();
        std::string said = collected.err.take_decoded();
        if (progress_on_stderr) {
            said = without_redrawn_progress(said);
        }
        return unexpected(Nonzero{std::move(said)});
    }
    collected.err.clear();
    return form == OutputForm::Bytes ? collected.out.take() : success_text(collected.out);
}

// Tells a transfer's watcher that git has ended, on every way out of the
// call once git has started.
class EndedOnExit {
  public:
    explicit EndedOnExit(const TransferProgress* progress) : progress_(progress) {}
    EndedOnExit(const EndedOnExit&) = delete;
    EndedOnExit& operator=(const EndedOnExit&) = delete;
    ~EndedOnExit() {
        if (progress_ != nullptr && progress_->ended) {
            progress_->ended();
        }
    }

  private:
    const TransferProgress* progress_;
};

// `silence`: a transfer's, with `limit` as its ceiling; `progress`: its
// watcher, if any.
GitResult run_git_with(std::span<const GitArg> args, std::optional<std::string_view> input,
                       Duration limit, std::optional<Duration> silence,
                       std::span<const EnvironmentChange> environment, int highest_success,
                       OutputForm form = OutputForm::Text,
                       const TransferProgress* progress = nullptr);

}  // namespace

GitResult run_git(std::span<const GitArg> args, std::optional<std::string_view> input,
                  Duration limit) {
    return run_git(args, input, limit, {});
}

GitResult run_git(std::span<const GitArg> args, std::optional<std::string_view> input,
                  Duration limit, std::span<const EnvironmentChange> environment) {
    return run_git_with(args, input, limit, std::nullopt, environment, 0);
}

GitResult run_git_up_to_exit(std::span<const GitArg> args, std::optional<std::string_view> input,
                             Duration limit, int highest_success,
                             std::span<const EnvironmentChange> environment) {
    return run_git_with(args, input, limit, std::nullopt, environment, highest_success);
}

GitResult run_git_transfer(std::span<const GitArg> args, TransferLimits limits,
                           std::span<const EnvironmentChange> environment,
                           const TransferProgress* progress) {
    return run_git_with(args, std::nullopt, limits.ceiling, limits.silence, environment, 0,
                        OutputForm::Text, progress);
}

GitResult run_git_bytes(std::span<const GitArg> args, std::optional<std::string_view> input,
                        Duration limit, std::span<const EnvironmentChange> environment) {
    return run_git_with(args, input, limit, std::nullopt, environment, 0, OutputForm::Bytes);
}

namespace {

GitResult run_git_with(std::span<const GitArg> args, std::optional<std::string_view> input,
                       Duration limit, std::optional<Duration> silence,
                       std::span<const EnvironmentChange> environment, int highest_success,
                       OutputForm form, const TransferProgress* progress) {
    const std::span<const EnvironmentChange> removals = repository_variable_removals();
    std::vector<EnvironmentChange> changes(removals.begin(), removals.end());
    changes.insert(changes.end(), environment.begin(), environment.end());

    ProcessCommand command;
    command.program = "git";
    command.args = args;
    command.pipe_stdin = input.has_value();
    command.environment = changes;
    hide_console_window(command);

    // Declared before the child, which notes its output in it, and the
    // watchdog, which reads it.
    std::optional<OutputClock> output_clock;
    // Before the child too, which hands its standard error to it.
    const ChildProcess::ErrorEcho echo =
        progress != nullptr ? progress->said : ChildProcess::ErrorEcho();
    auto spawned = ChildProcess::spawn(command);
    if (!spawned) {
        return unexpected(SpawnFailed{spawned.error()});
    }
    // Declared before the threads, so that it outlives both: the watchdog
    // terminates through it, and only its destructor releases git's process.
    ChildProcess child = std::move(spawned).value();
    if (progress != nullptr && progress->begun) {
        progress->begun();
    }
    const EndedOnExit ended(progress);
    if (echo) {
        child.echo_error_to(echo);
    }

    const Clock::time_point started = Clock::now();
    StopRule rule{started + capped(limit)};
    if (silence) {
        output_clock.emplace(started);
        child.note_output_in(*output_clock);
        rule.clock = &*output_clock;
        rule.silence = capped(*silence);
    }

    // Most git commands are done within milliseconds. Starting a thread costs
    // a good part of what such a command costs, so the calling thread first
    // collects on its own, for at most kWatchdogDelay and never past the
    // limit; only a git still running then gets its watchdog, whose deadline
    // stays the one counted from git's start. A git that is fed input gets
    // its watchdog at once, since the writer has to run alongside anyway.
    if (!input) {
        auto early = child.collect_buffers_until(
            kGraceAfterTermination, std::min(rule.due(), Clock::now() + kWatchdogDelay));
        if (!early) {
            return unexpected(Io{early.error()});
        }
        if (*early) {
            if (ran_past(rule)) {
                return unexpected(Timeout{});
            }
            return outcome(**early, highest_success, silence.has_value(), form);
        }
    }

    auto timed_out = std::make_shared<std::atomic<bool>>(false);
    auto watchdog = Watchdog::start(child, rule, timed_out);
    if (!watchdog) {
        return refused(child, watchdog.error());
    }

    std::optional<Result<CollectedBuffers, std::error_code>> collected;
    {
        std::unique_ptr<InputWriter> writer;
        if (input) {
            auto started = InputWriter::start(child, *input);
            if (!started) {
                return refused(child, started.error());
            }
            writer = std::move(*started);
        }
        collected = child.collect_buffers(kGraceAfterTermination);
    }
    const bool late = ran_past(rule);
    (*watchdog)->finish();

    if (!*collected) {
        return unexpected(Io{collected->error()});
    }
    if (timed_out->load(std::memory_order_relaxed) || late) {
        return unexpected(Timeout{});
    }
    return outcome(**collected, highest_success, silence.has_value(), form);
}

}  // namespace

}  // namespace qel
