// Costs of the git runner against the least a caller could do by hand:
// the overhead of one short command (and what each of the runner's
// ingredients adds to a bare spawn, and what a transfer's silence clock
// adds), how far past its limit a timed-out call returns (also under a
// flood of output), and throughput and peak memory with large output on
// both streams, on success and on failure.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <qel_sync/git/run_git.hpp>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBigOutput = std::size_t{256} << 20;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// A field of /proc/self/status in MiB (VmRSS, VmHWM).
double status_mib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stod(line.substr(field.size() + 1)) / 1024.0;  // kB
        }
    }
    return 0;
}

// Restarts the high-water mark of the resident size at the current size, so
// that one case's peak can be told from another's in the same process.
void reset_peak_rss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Starts argv with standard output on a pipe, reads it to the end and waits:
// the least that any runner has to do.
std::size_t spawn_read_wait(const char* const* argv) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid = -1;
    const int rc =
        posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        throw std::runtime_error("posix_spawnp");
    }
    static char buffer[1 << 16];
    std::size_t total = 0;
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0) {
            total += static_cast<std::size_t>(n);
        }
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return total;
}

// A temporary directory holding the fake git and its script, made the only
// entry of PATH while it lives.
class FakeGit {
  public:
    explicit FakeGit(const std::string& script, const fs::path& program = QEL_FAKE_GIT_PROGRAM) {
        char name[] = "/tmp/qel-bench-XXXXXX";
        if (mkdtemp(name) == nullptr) {
            throw std::runtime_error("mkdtemp");
        }
        dir_ = name;
        fs::copy_file(program, dir_ / "git");
        std::ofstream(dir_ / "fake-git-script.txt", std::ios::binary) << script;
        if (const char* path = std::getenv("PATH")) {
            saved_path_ = path;
        }
        setenv("PATH", dir_.c_str(), 1);
    }
    ~FakeGit() {
        if (saved_path_) {
            setenv("PATH", saved_path_->c_str(), 1);
        } else {
            unsetenv("PATH");
        }
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    FakeGit(const FakeGit&) = delete;
    FakeGit& operator=(const FakeGit&) = delete;

  private:
    fs::path dir_;
    std::optional<std::string> saved_path_;
};

// Both ways alternate within one loop, so that drift in the machine's load
// affects them alike. The ratio is of the medians: one call that the
// scheduler delays by a time slice would otherwise dominate the means.
void BM_RunGitVersionVsBareSpawn(benchmark::State& state) {
    const char* const argv[] = {"git", "--version", nullptr};
    std::vector<double> runner_ms;
    std::vector<double> bare_ms;
    for (auto _ : state) {
        auto start = Clock::now();
        auto result = qel::run_git({"--version"}, std::nullopt, qel::Duration::from_secs(30));
        runner_ms.push_back(ms_since(start));
        if (!result) {
            state.SkipWithError("git --version failed");
            return;
        }
        start = Clock::now();
        benchmark::DoNotOptimize(spawn_read_wait(argv));
        bare_ms.push_back(ms_since(start));
    }
    state.counters["run_git_ms"] = median(runner_ms);
    state.counters["bare_ms"] = median(bare_ms);
    state.counters["ratio"] = median(runner_ms) / median(bare_ms);
}
BENCHMARK(BM_RunGitVersionVsBareSpawn)->Iterations(300)->Unit(benchmark::kMillisecond);

// A short command through run_git_transfer against run_git, alternating:
// what the silence limit's clock adds to one call.
void BM_TransferVersionVsRunGit(benchmark::State& state) {
    const qel::TransferLimits limits{qel::Duration::from_secs(30), qel::Duration::from_secs(60)};
    std::vector<double> transfer_ms;
    std::vector<double> plain_ms;
    for (auto _ : state) {
        auto start = Clock::now();
        auto transfer = qel::run_git_transfer({"--version"}, limits);
        transfer_ms.push_back(ms_since(start));
        start = Clock::now();
        auto plain = qel::run_git({"--version"}, std::nullopt, qel::Duration::from_secs(30));
        plain_ms.push_back(ms_since(start));
        if (!transfer || !plain) {
            state.SkipWithError("git --version failed");
            return;
        }
    }
    state.counters["transfer_ms"] = median(transfer_ms);
    state.counters["run_git_ms"] = median(plain_ms);
    state.counters["ratio"] = median(transfer_ms) / median(plain_ms);
}
BENCHMARK(BM_TransferVersionVsRunGit)->Iterations(300)->Unit(benchmark::kMillisecond);

// What each ingredient of the runner adds to a bare spawn, one on top of the
// other: both output pipes polled and standard input from the null device;
// a process group of its own with the signal mask and dispositions reset;
// every descriptor above 2 closed in the child; a pidfd; a watchdog thread
// waiting with a deadline, woken and joined.
struct Ingredients {
    bool streams = false;
    bool group = false;
    bool close_from = false;
    bool pidfd = false;
    bool thread = false;
};

std::size_t spawn_with(const char* const* argv, const Ingredients& with) {
    int out[2];
    int err[2] = {-1, -1};
    if (pipe2(out, O_CLOEXEC) != 0 || (with.streams && pipe2(err, O_CLOEXEC) != 0)) {
        throw std::runtime_error("pipe2");
    }
    const int null_input = with.streams ? open("/dev/null", O_RDONLY | O_CLOEXEC) : -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (with.streams) {
        posix_spawn_file_actions_adddup2(&actions, null_input, STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    }
    if (with.close_from) {
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (with.group) {
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigemptyset(&all);
        for (int sig = 1; sig < 32; ++sig) {
            if (sig != SIGKILL && sig != SIGSTOP) {
                sigaddset(&all, sig);
            }
        }
        posix_spawnattr_setflags(
            &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &all);
    }
    pid_t pid = -1;
    const int rc =
        posix_spawnp(&pid, argv[0], &actions, &attributes, const_cast<char* const*>(argv), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (with.streams) {
        close(err[1]);
        close(null_input);
    }
    if (rc != 0) {
        throw std::runtime_error("posix_spawnp");
    }
    const int pidfd = with.pidfd ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1;
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::thread watchdog;
    if (with.thread) {
        watchdog = std::thread([&] {
            std::unique_lock lock(mutex);
            changed.wait_until(lock, Clock::now() + std::chrono::seconds(30), [&] { return done; });
        });
    }
    static char buffer[1 << 16];
    std::size_t total = 0;
    if (with.streams) {
        fcntl(out[0], F_SETFL, O_NONBLOCK);
        fcntl(err[0], F_SETFL, O_NONBLOCK);
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        while (fds[0].fd >= 0 || fds[1].fd >= 0) {
            if (poll(fds, 2, -1) < 0) {
                continue;
            }
            for (pollfd& fd : fds) {
                if (fd.fd >= 0 && fd.revents != 0) {
                    const ssize_t n = read(fd.fd, buffer, sizeof buffer);
                    if (n > 0) {
                        total += static_cast<std::size_t>(n);
                    } else if (n == 0) {
                        fd.fd = -1;
                    }
                }
            }
        }
        close(err[0]);
    } else {
        for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
            if (n > 0) {
                total += static_cast<std::size_t>(n);
            }
        }
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (with.thread) {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        changed.notify_all();
        watchdog.join();
    }
    if (pidfd >= 0) {
        close(pidfd);
    }
    return total;
}

// CPU time of this process (all its threads, not git) in microseconds: on a
// busy machine wall time mostly measures the other processes, while what the
// runner itself spends stays the same.
double own_cpu_us() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto us = [](const timeval& t) {
        return 1e6 * static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec);
    };
    return us(usage.ru_utime) + us(usage.ru_stime);
}

void BM_OverheadBreakdown(benchmark::State& state) {
    const char* const argv[] = {"git", "--version", nullptr};
    const std::array<std::pair<const char*, Ingredients>, 6> variants{{
        {"bare", {}},
        {"streams", {true, false, false, false, false}},
        {"group", {true, true, false, false, false}},
        {"closefrom", {true, true, true, false, false}},
        {"pidfd", {true, true, true, true, false}},
        {"thread", {true, true, true, true, true}},
    }};
    std::array<std::vector<double>, variants.size() + 1> times;
    std::array<double, variants.size() + 1> cpu_us{};
    for (auto _ : state) {
        for (std::size_t i = 0; i <= variants.size(); ++i) {
            const double cpu_start = own_cpu_us();
            const auto start = Clock::now();
            if (i < variants.size()) {
                benchmark::DoNotOptimize(spawn_with(argv, variants[i].second));
            } else {
                benchmark::DoNotOptimize(
                    qel::run_git({"--version"}, std::nullopt, qel::Duration::from_secs(30)));
            }
            times[i].push_back(ms_since(start));
            cpu_us[i] += own_cpu_us() - cpu_start;
        }
    }
    const double bare = median(times[0]);
    const auto n = static_cast<double>(state.iterations());
    state.counters["bare_ms"] = bare;
    state.counters["bare_cpu_us"] = cpu_us[0] / n;
    for (std::size_t i = 1; i <= variants.size(); ++i) {
        const std::string name = i < variants.size() ? variants[i].first : "run_git";
        state.counters["x_" + name] = median(times[i]) / bare;
        state.counters["cpu_us_" + name] = cpu_us[i] / n;
    }
}
BENCHMARK(BM_OverheadBreakdown)->Iterations(200)->Unit(benchmark::kMillisecond);

void timeout_overshoot(benchmark::State& state, const std::string& script) {
    FakeGit git(script);
    double worst = 0;
    double total = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto result = qel::run_git({"fetch"}, std::nullopt, qel::Duration::from_secs(1));
        const double overshoot = ms_since(start) - 1000.0;
        if (result || !std::holds_alternative<qel::Timeout>(result.error())) {
            state.SkipWithError("expected Timeout");
            return;
        }
        total += overshoot;
        worst = std::max(worst, overshoot);
    }
    state.counters["overshoot_ms"] = total / static_cast<double>(state.iterations());
    state.counters["worst_overshoot_ms"] = worst;
}

void BM_TimeoutOvershootSleepingGit(benchmark::State& state) {
    timeout_overshoot(state, "sleep 60000\n");
}
BENCHMARK(BM_TimeoutOvershootSleepingGit)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_TimeoutOvershootGrandchildHoldsPipes(benchmark::State& state) {
    timeout_overshoot(state, "grandchild 60000\nsleep 60000\n");
}
BENCHMARK(BM_TimeoutOvershootGrandchildHoldsPipes)->Iterations(5)->Unit(benchmark::kMillisecond);

// Reads `git fetch` for `seconds` and drops every byte, then kills it: how
// much output a plain reader gets from a flooding git in that time, the
// yardstick for what the runner may hold when its limit runs out.
double drained_mib(int seconds) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    const char* const argv[] = {"git", "fetch", nullptr};
    pid_t pid = -1;
    const int rc =
        posix_spawnp(&pid, "git", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        throw std::runtime_error("posix_spawnp");
    }
    static char buffer[1 << 16];
    std::size_t total = 0;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        total += static_cast<std::size_t>(n);
    }
    kill(pid, SIGKILL);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return static_cast<double>(total) / (1 << 20);
}

// A git that writes without end (`yes`, installed as git): how late the
// timed-out call returns and how much memory it held at its peak, beside
// what a plain reader drains from the same program in the same time.
void BM_FloodingGitTimesOut(benchmark::State& state) {
    const int seconds = static_cast<int>(state.range(0));
    FakeGit git("", "/usr/bin/yes");
    std::vector<double> overshoot;
    std::vector<double> peak;
    std::vector<double> drained;
    for (auto _ : state) {
        const double base = status_mib("VmRSS");
        reset_peak_rss();
        const auto start = Clock::now();
        auto result = qel::run_git({"fetch"}, std::nullopt,
                                   qel::Duration::from_secs(static_cast<std::uint64_t>(seconds)));
        overshoot.push_back(ms_since(start) - 1000.0 * seconds);
        peak.push_back(status_mib("VmHWM") - base);
        if (result || !std::holds_alternative<qel::Timeout>(result.error())) {
            state.SkipWithError("expected Timeout");
            return;
        }
        drained.push_back(drained_mib(seconds));
    }
    state.counters["overshoot_ms"] = median(overshoot);
    state.counters["worst_overshoot_ms"] = *std::max_element(overshoot.begin(), overshoot.end());
    state.counters["peak_MiB"] = median(peak);
    state.counters["drained_MiB"] = median(drained);
    state.counters["peak_per_drained"] = median(peak) / median(drained);
}
BENCHMARK(BM_FloodingGitTimesOut)
    ->Arg(1)
    ->Arg(4)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same flood, 30 times with a 1 s limit: the tail of how late the call
// returns. Everything a terminated git wrote is released on the way out, so
// the worst run, not the median, shows whether that release stays off the
// caller's path.
void BM_FloodingGitTimeoutTail(benchmark::State& state) {
    FakeGit git("", "/usr/bin/yes");
    std::vector<double> overshoot;
    for (auto _ : state) {
        const auto start = Clock::now();
        auto result = qel::run_git({"fetch"}, std::nullopt, qel::Duration::from_secs(1));
        overshoot.push_back(ms_since(start) - 1000.0);
        if (result || !std::holds_alternative<qel::Timeout>(result.error())) {
            state.SkipWithError("expected Timeout");
            return;
        }
    }
    std::sort(overshoot.begin(), overshoot.end());
    state.counters["median_overshoot_ms"] = median(overshoot);
    state.counters["p90_overshoot_ms"] = overshoot[overshoot.size() * 9 / 10];
    state.counters["worst_overshoot_ms"] = overshoot.back();
    state.counters["runs_over_50ms"] = static_cast<double>(
        std::count_if(overshoot.begin(), overshoot.end(), [](double ms) { return ms > 50.0; }));
}
BENCHMARK(BM_FloodingGitTimeoutTail)->Iterations(30)->Unit(benchmark::kMillisecond)->UseRealTime();

// 256 MiB on each stream and a failing exit: the runner's peak against the
// output itself (a plain read loop's peak), since standard output is dropped
// and standard error becomes the error's text.
void BM_FailureBothStreams256MiB(benchmark::State& state) {
    FakeGit git("both-fill " + std::to_string(kBigOutput) + "\nexit 1\n");
    std::vector<double> peak;
    for (auto _ : state) {
        const double base = status_mib("VmRSS");
        reset_peak_rss();
        auto result = qel::run_git({"log"}, std::nullopt, qel::Duration::from_secs(600));
        peak.push_back(status_mib("VmHWM") - base);
        const auto* nonzero = result ? nullptr : std::get_if<qel::Nonzero>(&result.error());
        if (nonzero == nullptr || nonzero->stderr_text.size() != kBigOutput) {
            state.SkipWithError("expected Nonzero with all of standard error");
            return;
        }
    }
    const double output_mib = 2.0 * static_cast<double>(kBigOutput >> 20);
    state.counters["peak_MiB"] = median(peak);
    state.counters["peak_per_output"] = median(peak) / output_mib;
}
BENCHMARK(BM_FailureBothStreams256MiB)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// 256 MiB on each stream at once.
void BM_BothStreams256MiB(benchmark::State& state) {
    FakeGit git("both-fill " + std::to_string(kBigOutput) + "\n");
    std::vector<double> peak;
    for (auto _ : state) {
        const double base = status_mib("VmRSS");
        reset_peak_rss();
        auto result = qel::run_git({"log"}, std::nullopt, qel::Duration::from_secs(600));
        peak.push_back(status_mib("VmHWM") - base);
        if (!result || result->size() != kBigOutput) {
            state.SkipWithError("wrong result");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * kBigOutput));
    state.counters["peak_MiB"] = median(peak);
    state.counters["peak_per_output"] = median(peak) / (2.0 * (kBigOutput >> 20));
}
BENCHMARK(BM_BothStreams256MiB)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same through run_git_transfer, which notes the time of every read
// for its silence limit: the price of that clock on a flood of output.
void BM_TransferBothStreams256MiB(benchmark::State& state) {
    FakeGit git("both-fill " + std::to_string(kBigOutput) + "\n");
    const qel::TransferLimits limits{qel::Duration::from_secs(600), qel::Duration::from_secs(600)};
    for (auto _ : state) {
        auto result = qel::run_git_transfer({"fetch"}, limits);
        if (!result || result->size() != kBigOutput) {
            state.SkipWithError("wrong result");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * kBigOutput));
}
BENCHMARK(BM_TransferBothStreams256MiB)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same fake git drained by the least code that can: both pipes polled,
// every byte read and dropped. The fake git's own writing bounds the rate,
// so this is the floor that the runner is measured against.
void BM_BareDrainBothStreams256MiB(benchmark::State& state) {
    FakeGit git("both-fill " + std::to_string(kBigOutput) + "\n");
    for (auto _ : state) {
        int out[2];
        int err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
            state.SkipWithError("pipe2");
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        const char* const argv[] = {"git", "log", nullptr};
        pid_t pid = -1;
        const int rc =
            posix_spawnp(&pid, "git", &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        std::size_t total = 0;
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        static char buffer[1 << 16];
        while (rc == 0 && (fds[0].fd >= 0 || fds[1].fd >= 0)) {
            if (poll(fds, 2, -1) < 0) {
                continue;
            }
            for (pollfd& fd : fds) {
                if (fd.fd >= 0 && fd.revents != 0) {
                    const ssize_t n = read(fd.fd, buffer, sizeof buffer);
                    if (n > 0) {
                        total += static_cast<std::size_t>(n);
                    } else if (n == 0) {
                        fd.fd = -1;
                    }
                }
            }
        }
        close(out[0]);
        close(err[0]);
        int status = 0;
        if (rc == 0) {
            waitpid(pid, &status, 0);
        }
        if (total != 2 * kBigOutput) {
            state.SkipWithError("short read");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * kBigOutput));
}
BENCHMARK(BM_BareDrainBothStreams256MiB)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The same 512 MiB through one pipe from cat, read and dropped: what the
// system's pipes give without any runner.
void BM_CatSameBytesIntoPipe(benchmark::State& state) {
    const fs::path file = fs::temp_directory_path() / ("qel-bench-cat-" + std::to_string(getpid()));
    {
        std::string chunk(1 << 20, ' ');
        for (std::size_t i = 0; i < chunk.size(); ++i) {
            chunk[i] = static_cast<char>('a' + i % 26);
        }
        std::ofstream out(file, std::ios::binary);
        for (std::size_t i = 0; i < (kBigOutput >> 20); ++i) {
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
    }
    const std::string name = file.string();
    const char* const argv[] = {"cat", name.c_str(), name.c_str(), nullptr};
    for (auto _ : state) {
        if (spawn_read_wait(argv) != 2 * kBigOutput) {
            state.SkipWithError("short read");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * kBigOutput));
    std::error_code ignored;
    fs::remove(file, ignored);
}
BENCHMARK(BM_CatSameBytesIntoPipe)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
