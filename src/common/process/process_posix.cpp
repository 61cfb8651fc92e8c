#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <qel_sync/platform/unique_fd.hpp>

#include "child_launch_posix.hpp"
#include "environment_block.hpp"
#include "output_buffer.hpp"
#include "output_read_posix.hpp"
#include "process.hpp"
#include "sigpipe_block_posix.hpp"

extern char** environ;

namespace qel {
namespace {

std::error_code last_error() {
    return {errno, std::system_category()};
}

// The child's ends are moved onto 0, 1 and 2 with dup2, which keeps
// close-on-exec when source and target are the same descriptor. Keeping our
// descriptors above 2 (they only land there when the caller closed a
// standard stream) rules that case out.
std::error_code keep_off_standard_streams(UniqueFd& fd) {
    if (fd.get() > 2) {
        return {};
    }
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
    if (moved < 0) {
        return last_error();
    }
    fd.reset(moved);
    return {};
}

std::error_code set_nonblocking(const UniqueFd& fd) {
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) < 0) {
        return last_error();
    }
    return {};
}

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

enum class OurEnd { Read, Write };

// A close-on-exec pipe whose end that we keep does not block.
std::error_code make_pipe(Pipe& pipe, OurEnd ours) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return last_error();
    }
    pipe.read.reset(fds[0]);
    pipe.write.reset(fds[1]);
    if (auto e = keep_off_standard_streams(pipe.read)) {
        return e;
    }
    if (auto e = keep_off_standard_streams(pipe.write)) {
        return e;
    }
    return set_nonblocking(ours == OurEnd::Read ? pipe.read : pipe.write);
}

// A pidfd names the process itself rather than a number that could be
// reused; where the kernel has none, the un-reaped child keeps its id
// reserved and kill() serves as well.
UniqueFd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        return UniqueFd(static_cast<int>(fd));
    }
#endif
    (void)pid;
    return UniqueFd();
}

void send_signal(const UniqueFd& pidfd, pid_t pid, int signal) {
#ifdef SYS_pidfd_send_signal
    if (pidfd) {
        ::syscall(SYS_pidfd_send_signal, pidfd.get(), signal, nullptr, 0);
        return;
    }
#endif
    (void)pidfd;
    ::kill(pid, signal);
}

// Waits until `fd` is ready for `events` or the wake pipe becomes readable.
// Returns false once the wake pipe is readable (terminate() was called).
bool wait_ready(int fd, short events, int wake_fd) {
    pollfd fds[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return (fds[1].revents & POLLIN) == 0;
}

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), INT_MAX));
}

std::uint32_t exit_code_of(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) {
        return static_cast<std::uint32_t>(info.si_status) & 0xFF;
    }
    // Killed by a signal: the shell's convention, so that it reads as a failure.
    return 128 + static_cast<std::uint32_t>(info.si_status);
}

}  // namespace

struct ChildProcess::State {
    pid_t pid = -1;
    UniqueFd pidfd;
    UniqueFd input;   // written and closed by write_input_and_close()
    UniqueFd output;  // read and closed by collect()
    UniqueFd error;   // read and closed by collect()
    // terminate() writes one byte and nobody reads it, so the read end stays
    // readable for every waiter from then on.
    UniqueFd wake_read;
    UniqueFd wake_write;
    std::atomic<bool> terminated{false};
    // Collection state, kept between an early look and the rest; only the
    // owning thread uses it.
    OutputBuffer buffers[2];
    std::optional<std::chrono::steady_clock::time_point> give_up_at;
    siginfo_t exit_info{};
    bool exited = false;
    OutputClock* output_clock = nullptr;
    const ChildProcess::ErrorEcho* error_echo = nullptr;
};

void hide_console_window(ProcessCommand& command) {
    command.creation_flags |= kCreateNoWindow;
}

void keep_off_callers_console(ProcessCommand&) {}

std::string describe_spawn_failure(std::string_view, std::error_code error) {
    return error.message();
}

void kill_process(std::uint32_t pid) {
    // 0 and values that turn negative as a pid_t name process groups or every
    // process we may signal; they never name a single process.
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) {
        return;
    }
    ::kill(static_cast<pid_t>(pid), SIGKILL);
}

Result<ChildProcess, std::error_code> ChildProcess::spawn(const ProcessCommand& command) {
    std::vector<std::string> strings;
    strings.reserve(command.args.size() + 1);
    strings.emplace_back(command.program);
    for (const ProcessArg& arg : command.args) {
        strings.emplace_back(arg.is_path() ? arg.path().native() : std::string(arg.text()));
    }
    std::vector<char*> argv;
    argv.reserve(strings.size() + 1);
    for (std::string& s : strings) {
        // An embedded NUL would silently cut the argument short.
        if (s.find('\0') != std::string::npos) {
            return unexpected(std::make_error_code(std::errc::invalid_argument));
        }
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);

    std::vector<std::string> environment;
    std::vector<char*> envp;
    if (!command.environment.empty()) {
        if (auto e = check_environment_changes(command.environment)) {
            return unexpected(e);
        }
        std::vector<NativeEnvironmentChange<char>> changes;
        for (const EnvironmentChange& change : command.environment) {
            changes.push_back({change.name, change.value});
        }
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            environment.emplace_back(*entry);
        }
        environment = changed_environment<char>(
            std::move(environment), std::span<const NativeEnvironmentChange<char>>(changes), false);
        for (std::string& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
    }

    auto state = std::make_unique<State>();
    Pipe output;
    Pipe error;
    Pipe input;
    Pipe wake;
    UniqueFd null_input;
    for (auto [target, ours] : {std::pair{&output, OurEnd::Read}, std::pair{&error, OurEnd::Read},
                                std::pair{&wake, OurEnd::Write}}) {
        if (target == &error && command.error_into_output) {
            continue;
        }
        if (auto e = make_pipe(*target, ours)) {
            return unexpected(e);
        }
    }
    if (auto e = set_nonblocking(wake.read)) {
        return unexpected(e);
    }
    if (command.pipe_stdin) {
        if (auto e = make_pipe(input, OurEnd::Write)) {
            return unexpected(e);
        }
    } else {
        null_input.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!null_input) {
            return unexpected(last_error());
        }
        if (auto e = keep_off_standard_streams(null_input)) {
            return unexpected(e);
        }
    }
    const int child_input = command.pipe_stdin ? input.read.get() : null_input.get();

    // git gets a process group of its own, so that a termination also
    // reaches what it started (ssh, hooks, remote helpers); it inherits the
    // three standard streams and nothing else, since a descriptor that the
    // caller opened without close-on-exec (the write end of a pipe, a lock
    // file) would otherwise live as long as the longest-lived of them and
    // hold the caller's other end open; and it dies with its caller.
    LaunchPlan plan;
    plan.argv = std::move(argv);
    plan.envp = envp.empty() ? nullptr : envp.data();
    plan.candidates = search_path_candidates(strings.front());
    plan.stdin_fd = child_input;
    plan.stdout_fd = output.write.get();
    plan.stderr_fd = command.error_into_output ? output.write.get() : error.write.get();
    plan.directory = command.directory != nullptr ? command.directory->c_str() : nullptr;
    auto launched = launch_child(plan);
    if (!launched) {
        return unexpected(launched.error());
    }
    const pid_t pid = *launched;

    state->pid = pid;
    state->pidfd = open_pidfd(pid);
    state->input = std::move(input.write);
    state->output = std::move(output.read);
    state->error = std::move(error.read);
    state->wake_read = std::move(wake.read);
    state->wake_write = std::move(wake.write);
    // The child's ends close here, with `input`, `output`, `error` and
    // `null_input`, so that end of file arrives when the child is done.
    return ChildProcess(std::move(state));
}

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept = default;

ChildProcess::~ChildProcess() {
    if (!state_) {
        return;
    }
    if (!state_->exited) {
        terminate();
    }
    // Reaping is what releases git's process id and with it its group id;
    // nothing can signal a stranger before this point.
    int status = 0;
    while (::waitpid(state_->pid, &status, 0) < 0 && errno == EINTR) {
    }
}

std::uint32_t ChildProcess::id() const {
    return static_cast<std::uint32_t>(state_->pid);
}

void ChildProcess::write_input_and_close(std::string_view input) {
    State& s = *state_;
    if (!s.input) {
        return;
    }
    SigpipeBlock sigpipe_block;
    std::size_t written = 0;
    while (written < input.size() && !s.terminated.load(std::memory_order_acquire)) {
        const ssize_t n = ::write(s.input.get(), input.data() + written, input.size() - written);
        if (n >= 0) {
            written += static_cast<std::size_t>(n);
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!wait_ready(s.input.get(), POLLOUT, s.wake_read.get())) {
                break;
            }
        } else {
            if (errno == EPIPE) {
                sigpipe_block.note_broken_pipe();
            }
            break;
        }
    }
    s.input.reset();
}

namespace {

using Clock = std::chrono::steady_clock;

// What to poll: the child's pipes still open, then one more descriptor to
// wake on (none when negative). owner[k] is the pipe's index (0 output,
// 1 error), or -1 for the extra one.
struct PipePoll {
    PipePoll(UniqueFd* const (&pipes)[2], int extra) {
        for (int i = 0; i < 2; ++i) {
            if (*pipes[i]) {
                add(pipes[i]->get(), i);
            }
        }
        if (extra >= 0) {
            add(extra, -1);
        }
    }
    void add(int fd, int index) {
        fds[count] = {fd, POLLIN, 0};
        owner[count++] = index;
    }

    pollfd fds[3];
    int owner[3];
    nfds_t count = 0;
};

// Reads both pipes until they are closed (true) or `until` comes (false).
// Once terminated, drops what was read and reads on only to see the pipes
// close, for at most `grace`.
Result<bool, std::error_code> drain_pipes(ChildProcess::State& s, std::chrono::milliseconds grace,
                                          std::optional<Clock::time_point> until) {
    UniqueFd* const pipes[2] = {&s.output, &s.error};
    while (s.output || s.error) {
        if (!s.give_up_at && s.terminated.load(std::memory_order_acquire)) {
            s.give_up_at = Clock::now() + grace;
            // Nobody wants the output of a terminated git: holding on to
            // it, or adding to it, would only let a flood outgrow memory.
            s.buffers[0].clear();
            s.buffers[1].clear();
        }
        // Once terminated, the wake pipe stays readable; it has done its job.
        PipePoll polled(pipes, s.give_up_at ? -1 : s.wake_read.get());
        int timeout = -1;
        if (s.give_up_at) {
            timeout = remaining_ms(*s.give_up_at);
            if (timeout == 0) {
                break;
            }
        } else if (until) {
            timeout = remaining_ms(*until);
        }
        const int ready = ::poll(polled.fds, polled.count, timeout);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return unexpected(last_error());
        }
        if (ready == 0 && !s.give_up_at) {
            return false;
        }
        for (nfds_t k = 0; k < polled.count; ++k) {
            if (polled.owner[k] < 0 || polled.fds[k].revents == 0) {
                continue;
            }
            if ((polled.fds[k].revents & POLLNVAL) != 0) {
                return unexpected(std::make_error_code(std::errc::bad_file_descriptor));
            }
            const ssize_t n = s.give_up_at
                                  ? read_and_drop(polled.fds[k].fd)
                                  : read_into(s.buffers[polled.owner[k]], polled.fds[k].fd,
                                              polled.owner[k] == 1 ? s.error_echo : nullptr);
            if (n > 0 && s.output_clock != nullptr) {
                s.output_clock->note_output();
            }
            if (n == 0) {
                pipes[polled.owner[k]]->reset();
            } else if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
                return unexpected(last_error());
            }
        }
    }
    // After a termination, what a survivor still holds open is not ours to
    // wait for.
    s.output.reset();
    s.error.reset();
    return true;
}

// Waits for the process to end, without reaping: for ever, or until `until`
// (false when it comes first; without a pidfd to wait on, at once).
Result<bool, std::error_code> wait_for_exit(ChildProcess::State& s,
                                            std::optional<Clock::time_point> until) {
    while (true) {
        const int flags = WEXITED | WNOWAIT | (until ? WNOHANG : 0);
        s.exit_info = siginfo_t{};
        if (::waitid(P_PID, static_cast<id_t>(s.pid), &s.exit_info, flags) != 0) {
            if (errno == EINTR) {
                continue;
            }
            return unexpected(last_error());
        }
        // With WNOHANG, a process still running leaves si_pid at 0.
        if (s.exit_info.si_pid != 0) {
            s.exited = true;
            return true;
        }
        if (!s.pidfd) {
            return false;
        }
        pollfd fd{s.pidfd.get(), POLLIN, 0};
        const int ready = ::poll(&fd, 1, remaining_ms(*until));
        if (ready == 0) {
            return false;
        }
        if (ready < 0 && errno != EINTR) {
            return unexpected(last_error());
        }
    }
}

CollectedBuffers take_collected(ChildProcess::State& s) {
    CollectedBuffers result;
    result.exit_code = exit_code_of(s.exit_info);
    result.out = std::move(s.buffers[0]);
    result.err = std::move(s.buffers[1]);
    return result;
}

}  // namespace

Result<CollectedBuffers, std::error_code> ChildProcess::collect_buffers(
    std::chrono::milliseconds grace) {
    if (auto drained = drain_pipes(*state_, grace, std::nullopt); !drained) {
        return unexpected(drained.error());
    }
    if (auto exited = wait_for_exit(*state_, std::nullopt); !exited) {
        return unexpected(exited.error());
    }
    return take_collected(*state_);
}

Result<std::optional<CollectedBuffers>, std::error_code> ChildProcess::collect_buffers_until(
    std::chrono::milliseconds grace, std::chrono::steady_clock::time_point until) {
    auto drained = drain_pipes(*state_, grace, until);
    if (!drained) {
        return unexpected(drained.error());
    }
    if (!*drained) {
        return std::optional<CollectedBuffers>();
    }
    auto exited = wait_for_exit(*state_, until);
    if (!exited) {
        return unexpected(exited.error());
    }
    if (!*exited) {
        return std::optional<CollectedBuffers>();
    }
    return std::optional<CollectedBuffers>(take_collected(*state_));
}

Result<CollectedOutput, std::error_code> ChildProcess::collect(std::chrono::milliseconds grace) {
    auto buffers = collect_buffers(grace);
    if (!buffers) {
        return unexpected(buffers.error());
    }
    CollectedOutput result;
    result.exit_code = buffers->exit_code;
    result.out = buffers->out.take();
    result.err = buffers->err.take();
    return result;
}

namespace {

// Hands on one read's worth of `fd`: false once the pipe has ended (or
// failed), so that the caller closes it.
bool relay_once(UniqueFd& fd, bool from_error, const ChildProcess::RelaySink& sink) {
    char scratch[64 * 1024];
    const ssize_t n = ::read(fd.get(), scratch, sizeof scratch);
    if (n > 0) {
        sink(from_error, std::string_view(scratch, static_cast<std::size_t>(n)));
        return true;
    }
    return n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace

Result<bool, std::error_code> ChildProcess::relay_until(
    const RelaySink& sink, std::chrono::steady_clock::time_point until) {
    State& s = *state_;
    UniqueFd* const pipes[2] = {&s.output, &s.error};
    while (true) {
        auto exited = wait_for_exit(s, Clock::now());
        if (!exited) {
            return unexpected(exited.error());
        }
        if (*exited) {
            return true;
        }
        PipePoll polled(pipes, s.pidfd ? s.pidfd.get() : -1);
        int timeout = remaining_ms(until);
        if (timeout == 0) {
            return false;
        }
        // Without a pidfd, nothing wakes us when the process ends.
        if (!s.pidfd) {
            timeout = std::min(timeout, 10);
        }
        const int ready = ::poll(polled.fds, polled.count, timeout);
        if (ready < 0 && errno != EINTR) {
            return unexpected(last_error());
        }
        for (nfds_t k = 0; ready > 0 && k < polled.count; ++k) {
            if (polled.owner[k] >= 0 && polled.fds[k].revents != 0 &&
                !relay_once(*pipes[polled.owner[k]], polled.owner[k] == 1, sink)) {
                pipes[polled.owner[k]]->reset();
            }
        }
    }
}

void ChildProcess::relay_rest(const RelaySink& sink) {
    State& s = *state_;
    UniqueFd* const pipes[2] = {&s.output, &s.error};
    for (int i = 0; i < 2; ++i) {
        // Our ends do not block: a read that would wait means the pipe holds
        // nothing more, whoever still has it open.
        while (*pipes[i]) {
            char scratch[64 * 1024];
            const ssize_t n = ::read(pipes[i]->get(), scratch, sizeof scratch);
            if (n > 0) {
                sink(i == 1, std::string_view(scratch, static_cast<std::size_t>(n)));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                pipes[i]->reset();
            }
        }
    }
}

ChildProcess::ExitStatus ChildProcess::exit_status() const {
    const siginfo_t& info = state_->exit_info;
    if (info.si_code == CLD_EXITED) {
        return {false, info.si_status};
    }
    return {true, info.si_status};
}

void ChildProcess::note_output_in(OutputClock& clock) noexcept {
    state_->output_clock = &clock;
}

void ChildProcess::echo_error_to(const ErrorEcho& echo) noexcept {
    state_->error_echo = &echo;
}

void ChildProcess::request_stop() noexcept {
    State& s = *state_;
    send_signal(s.pidfd, s.pid, SIGTERM);
    // As in terminate(): the group id stays reserved while the child is
    // un-reaped.
    ::killpg(s.pid, SIGTERM);
}

void ChildProcess::terminate() noexcept {
    State& s = *state_;
    send_signal(s.pidfd, s.pid, SIGKILL);
    // The group id is git's own id, which stays reserved while git is
    // un-reaped, so this cannot reach a group that merely reuses the number.
    ::killpg(s.pid, SIGKILL);
    if (!s.terminated.exchange(true, std::memory_order_acq_rel)) {
        const char byte = 1;
        while (::write(s.wake_write.get(), &byte, 1) < 0 && errno == EINTR) {
        }
    }
}

}  // namespace qel
