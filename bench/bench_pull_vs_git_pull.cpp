// `qel-sync pull -C <clone> main` (the built tool, as a user runs it) against
// the user's own alternative, `git pull --rebase --autostash origin main`,
// each on a clone of its own in the same state, in two cases:
//
//   up-to-date-clean   nothing to fetch, nothing to put aside;
//   behind-20-dirty    origin is 20 commits ahead (their objects not yet in
//                      the clone), and one tracked file has a local change.
//
// Each iteration is one pair, run in alternating order (tool first, then git
// first) so that the load of a shared machine falls on both alike. Every run
// starts from a fresh copy of a prepared clone, made outside the timed
// region, and is checked afterwards (exit code, the commit it ended on). The
// iteration time is the tool's; the counters and the summary printed with
// each case give the medians, the median of the per-pair ratios tool/git,
// and the worst pair. The sync record goes to a QEL_HOME of the benchmark's
// own, and git reads a global configuration of the benchmark's own, so that
// neither the user's settings nor their git configuration take part.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kCommitsBehind = 20;
constexpr int kFilesInHistory = 200;
constexpr int kCommitsInHistory = 100;

// Runs `argv` (looked up on PATH) with both output streams discarded and
// returns its exit status; no shell in between, so that only the program
// itself is measured.
int run(const std::vector<std::string>& argv) {
    std::vector<std::string> copies = argv;
    std::vector<char*> pointers;
    for (std::string& arg : copies) {
        pointers.push_back(arg.data());
    }
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error("waitpid failed for " + argv[0]);
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void must_run(const std::vector<std::string>& argv) {
    if (run(argv) != 0) {
        std::string line;
        for (const std::string& arg : argv) {
            line += arg + ' ';
        }
        throw std::runtime_error("command failed: " + line);
    }
}

// The first line of a git command's output.
std::string git_line(const fs::path& repo, const std::vector<std::string>& args) {
    std::string command = "git -C '" + repo.string() + "'";
    for (const std::string& arg : args) {
        command += " " + arg;
    }
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("cannot run " + command);
    }
    char buffer[256] = {};
    const bool got = std::fgets(buffer, sizeof buffer, pipe) != nullptr;
    if (pclose(pipe) != 0 || !got) {
        throw std::runtime_error("command failed: " + command);
    }
    std::string line(buffer);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    return line;
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

void setenv_or_throw(const char* name, const std::string& value) {
    if (setenv(name, value.c_str(), 1) != 0) {
        throw std::runtime_error(std::string("cannot set ") + name);
    }
}

// An origin with some history, prepared clones of it (one up to date, one
// 20 commits behind), a home directory and a git configuration, all under a
// fresh directory that is removed at the end. The environment it sets is
// restored on destruction.
class Scenario {
  public:
    Scenario() {
        std::random_device random;
        root_ = fs::temp_directory_path() / ("qel-bench-vs-git-" + std::to_string(random()));
        fs::create_directories(root_ / "home");
        save_environment();
        write_file(root_ / "gitconfig",
                   "[user]\n\tname = qel-bench\n\temail = qel-bench@example.invalid\n"
                   "[init]\n\tdefaultBranch = main\n[advice]\n\tdetachedHead = false\n");
        setenv_or_throw("QEL_HOME", (root_ / "home").string());
        setenv_or_throw("GIT_CONFIG_GLOBAL", (root_ / "gitconfig").string());
        setenv_or_throw("GIT_CONFIG_NOSYSTEM", "1");

        const fs::path origin = root_ / "origin.git";
        const fs::path seeder = root_ / "seeder";
        must_run({"git", "init", "-q", "--bare", origin.string()});
        must_run({"git", "init", "-q", seeder.string()});
        for (int i = 0; i < kFilesInHistory; ++i) {
            write_file(seeder / ("file-" + std::to_string(i) + ".txt"),
                       "line one of " + std::to_string(i) + "\nline two\n");
        }
        write_file(seeder / "notes.txt", "notes\n");
        must_run({"git", "-C", seeder.string(), "add", "-A"});
        must_run({"git", "-C", seeder.string(), "commit", "-q", "-m", "files"});
        for (int i = 0; i < kCommitsInHistory; ++i) {
            commit_change(seeder, "history-" + std::to_string(i));
        }
        must_run({"git", "-C", seeder.string(), "remote", "add", "origin", origin.string()});
        must_run({"git", "-C", seeder.string(), "push", "-q", "origin", "main"});

        must_run({"git", "clone", "-q", origin.string(), behind_template().string()});
        for (int i = 0; i < kCommitsBehind; ++i) {
            commit_change(seeder, "ahead-" + std::to_string(i));
        }
        must_run({"git", "-C", seeder.string(), "push", "-q", "origin", "main"});
        must_run({"git", "clone", "-q", origin.string(), current_template().string()});
        tip_ = git_line(seeder, {"rev-parse", "HEAD"});
    }
    ~Scenario() {
        restore_environment();
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    Scenario(const Scenario&) = delete;
    Scenario& operator=(const Scenario&) = delete;

    fs::path current_template() const { return root_ / "clone-current"; }
    fs::path behind_template() const { return root_ / "clone-behind"; }
    fs::path tool_clone() const { return root_ / "tool"; }
    fs::path git_clone() const { return root_ / "git"; }
    const std::string& tip() const { return tip_; }

    // Replaces `clone` by a fresh copy of `from`, with the local change when
    // asked for.
    void reset_clone(const fs::path& clone, const fs::path& from, bool dirty) const {
        fs::remove_all(clone);
        fs::copy(from, clone, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        if (dirty) {
            write_file(clone / "notes.txt", "notes\na local change\n");
        }
        // A copy has new inodes and times, so git would first re-read every
        // file to refresh its index; a clone pulled from cron has a fresh
        // one. The exit status says only whether a file is changed.
        run({"git", "-C", clone.string(), "update-index", "-q", "--refresh"});
    }

  private:
    // One commit on file-<n> (never notes.txt, which the local change
    // touches, so that putting it back never conflicts).
    void commit_change(const fs::path& seeder, const std::string& label) {
        const fs::path file =
            seeder / ("file-" + std::to_string(counter_ % kFilesInHistory) + ".txt");
        ++counter_;
        write_file(file, "changed by " + label + "\nline two\n");
        must_run({"git", "-C", seeder.string(), "commit", "-q", "-a", "-m", label});
    }

    void save_environment() {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            saved_.push_back(value == nullptr ? std::string() : std::string(value));
            had_.push_back(value != nullptr);
        }
    }
    void restore_environment() {
        for (std::size_t i = 0; i < std::size(kNames); ++i) {
            if (had_[i]) {
                setenv(kNames[i], saved_[i].c_str(), 1);
            } else {
                unsetenv(kNames[i]);
            }
        }
    }

    static constexpr const char* kNames[] = {"QEL_HOME", "GIT_CONFIG_GLOBAL",
                                             "GIT_CONFIG_NOSYSTEM"};
    fs::path root_;
    std::string tip_;
    int counter_ = 0;
    std::vector<std::string> saved_;
    std::vector<bool> had_;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double worst(const std::vector<double>& values) {
    return *std::max_element(values.begin(), values.end());
}

enum class Case { kUpToDateClean, kBehindDirty };

void BM_PullVsGitPull(benchmark::State& state, Case which) {
    const Scenario scenario;
    const bool behind = which == Case::kBehindDirty;
    const fs::path from = behind ? scenario.behind_template() : scenario.current_template();
    const std::vector<std::string> tool{QEL_SYNC_TOOL_PROGRAM, "pull", "-C",
                                        scenario.tool_clone().string(), "main"};
    const std::vector<std::string> git{"git",    "-C",       scenario.git_clone().string(),
                                       "pull",   "--rebase", "--autostash",
                                       "origin", "main"};
    std::vector<double> tool_ms;
    std::vector<double> git_ms;
    std::vector<double> ratios;
    bool tool_first = true;
    for (auto _ : state) {
        scenario.reset_clone(scenario.tool_clone(), from, behind);
        scenario.reset_clone(scenario.git_clone(), from, behind);
        double tool_time = 0;
        double git_time = 0;
        int tool_status = 0;
        int git_status = 0;
        const auto timed = [](const std::vector<std::string>& argv, int& status) {
            const auto start = Clock::now();
            status = run(argv);
            return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        };
        if (tool_first) {
            tool_time = timed(tool, tool_status);
            git_time = timed(git, git_status);
        } else {
            git_time = timed(git, git_status);
            tool_time = timed(tool, tool_status);
        }
        tool_first = !tool_first;
        if (tool_status != 0 || git_status != 0 ||
            git_line(scenario.tool_clone(), {"rev-parse", "HEAD"}) != scenario.tip() ||
            git_line(scenario.git_clone(), {"rev-parse", "HEAD"}) != scenario.tip()) {
            state.SkipWithError("a pull failed or did not reach origin's commit");
            return;
        }
        state.SetIterationTime(tool_time / 1000.0);
        tool_ms.push_back(tool_time);
        git_ms.push_back(git_time);
        ratios.push_back(tool_time / git_time);
    }
    state.counters["tool_ms"] = median(tool_ms);
    state.counters["git_ms"] = median(git_ms);
    state.counters["ratio"] = median(ratios);
    state.counters["ratio_worst"] = worst(ratios);
    std::printf(
        "\n%s: %zu interleaved pairs\n"
        "                                          median      worst\n"
        "  qel-sync pull -C <clone> main       %8.1f ms %8.1f ms\n"
        "  git pull --rebase --autostash       %8.1f ms %8.1f ms\n"
        "  ratio tool/git (per pair)           %8.2f    %8.2f\n",
        behind ? "behind-20-dirty" : "up-to-date-clean", ratios.size(), median(tool_ms),
        worst(tool_ms), median(git_ms), worst(git_ms), median(ratios), worst(ratios));
    std::fflush(stdout);
}

BENCHMARK_CAPTURE(BM_PullVsGitPull, up_to_date_clean, Case::kUpToDateClean)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20);
BENCHMARK_CAPTURE(BM_PullVsGitPull, behind_20_dirty, Case::kBehindDirty)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20);

}  // namespace
