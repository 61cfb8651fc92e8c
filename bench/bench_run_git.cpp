// Costs of the git runner against the least a caller could do by hand:
// the overhead of one short command, how far past its limit a timed-out call
// returns, and throughput and peak memory with large output on both streams.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "git/run_git.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBigOutput = std::size_t{256} << 20;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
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
    explicit FakeGit(const std::string& script) {
        char name[] = "/tmp/qel-bench-XXXXXX";
        if (mkdtemp(name) == nullptr) {
            throw std::runtime_error("mkdtemp");
        }
        dir_ = name;
        fs::copy_file(QEL_FAKE_GIT_PROGRAM, dir_ / "git");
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
// affects them alike; the counters give each one's mean and their ratio.
void BM_RunGitVersionVsBareSpawn(benchmark::State& state) {
    const char* const argv[] = {"git", "--version", nullptr};
    double runner_ms = 0;
    double bare_ms = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        auto result = qel::run_git({"--version"}, std::nullopt, qel::Duration::from_secs(30));
        runner_ms += ms_since(start);
        if (!result) {
            state.SkipWithError("git --version failed");
            return;
        }
        start = Clock::now();
        benchmark::DoNotOptimize(spawn_read_wait(argv));
        bare_ms += ms_since(start);
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["run_git_ms"] = runner_ms / n;
    state.counters["bare_ms"] = bare_ms / n;
    state.counters["ratio"] = runner_ms / bare_ms;
}
BENCHMARK(BM_RunGitVersionVsBareSpawn)->Iterations(300)->Unit(benchmark::kMillisecond);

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

// 256 MiB on each stream at once. Peak RSS is the process's high-water mark,
// so this runs before anything else large.
void BM_BothStreams256MiB(benchmark::State& state) {
    FakeGit git("both-fill " + std::to_string(kBigOutput) + "\n");
    for (auto _ : state) {
        auto result = qel::run_git({"log"}, std::nullopt, qel::Duration::from_secs(600));
        if (!result || result->size() != kBigOutput) {
            state.SkipWithError("wrong result");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 2 * kBigOutput));
    state.counters["peak_rss_MiB"] = peak_rss_mib();
    state.counters["peak_rss_per_output"] = peak_rss_mib() / (2.0 * (kBigOutput >> 20));
}
BENCHMARK(BM_BothStreams256MiB)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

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
