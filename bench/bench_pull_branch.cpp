// pull_branch against a shell script that runs the same git commands (the
// check that the branch is checked out, stash, fetch, rebase) on the same
// kind of repositories, in one process run. Each iteration first pushes a new commit from a seeder
// (not timed), so every pull really fetches and rebases one commit onto a worktree whose branch has
// no upstream tracking.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>

#include <qel_sync/git/run_git.hpp>
#include <qel_sync/sync/pull.hpp>

namespace {

namespace fs = std::filesystem;

void shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("command failed: " + command);
    }
}

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// Remote, seeder and a worktree without upstream tracking, under a fresh
// directory that is removed again at the end.
class Repos {
  public:
    Repos() {
        std::random_device random;
        root_ = fs::temp_directory_path() / ("qel-bench-" + std::to_string(random()));
        fs::create_directories(root_);
        home_ = root_ / "home";
        fs::create_directories(home_);
        const std::string identity = " config user.email qel-test@example.invalid && git -C ";
        shell("git init -q --bare --initial-branch=main " + quoted(remote()) + " && git clone -q " +
              quoted(remote()) + " " + quoted(seeder()) + " 2>/dev/null && git -C " +
              quoted(seeder()) + identity + quoted(seeder()) + " config user.name qel-test");
        push_change();
        shell("git clone -q " + quoted(remote()) + " " + quoted(worktree()) + " && git -C " +
              quoted(worktree()) + identity + quoted(worktree()) +
              " config user.name qel-test && git -C " + quoted(worktree()) +
              " branch -q --unset-upstream");
    }
    ~Repos() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    Repos(const Repos&) = delete;
    Repos& operator=(const Repos&) = delete;

    fs::path remote() const { return root_ / "fake-remote.git"; }
    fs::path seeder() const { return root_ / "seeder"; }
    fs::path worktree() const { return root_ / "worktree"; }
    const fs::path& home() const { return home_; }

    void push_change() {
        {
            std::ofstream out(seeder() / "seed.txt", std::ios::binary | std::ios::trunc);
            out << "seed v" << ++version_ << "\n";
        }
        shell("git -C " + quoted(seeder()) + " add seed.txt && git -C " + quoted(seeder()) +
              " commit -q -m 'seed commit' && git -C " + quoted(seeder()) +
              " push -q origin main 2>/dev/null");
    }

  private:
    fs::path root_;
    fs::path home_;
    int version_ = 0;
};

void BM_PullBranch(benchmark::State& state) {
    Repos repos;
    // The sync record goes to the benchmark's own home directory.
    setenv("QEL_HOME", repos.home().c_str(), 1);
    for (auto _ : state) {
        state.PauseTiming();
        repos.push_change();
        state.ResumeTiming();
        const auto result = qel::pull_branch("main", repos.worktree());
        if (!result) {
            state.SkipWithError("pull_branch failed");
            break;
        }
    }
    unsetenv("QEL_HOME");
}

std::string shell_pull_command(const Repos& repos) {
    const std::string w = quoted(repos.worktree());
    return "sh -c \"test \\\"\\$(git -C " + w +
           " symbolic-ref --quiet HEAD)\\\" = refs/heads/main && { git -C " + w +
           " stash --include-untracked >/dev/null 2>&1; git -C " + w +
           " fetch origin main >/dev/null 2>&1 && git -C " + w +
           " rebase -X theirs origin/main >/dev/null 2>&1; }\"";
}

// What the check before the stash costs on its own: one git run.
void BM_HeadCheck(benchmark::State& state) {
    Repos repos;
    const fs::path worktree = repos.worktree();
    for (auto _ : state) {
        const auto head = qel::run_git({"-C", worktree, "symbolic-ref", "--quiet", "HEAD"},
                                       std::nullopt, qel::Duration::from_secs(30));
        if (!head || *head != "refs/heads/main") {
            state.SkipWithError("HEAD check failed");
            break;
        }
    }
}

void BM_ShellPull(benchmark::State& state) {
    Repos repos;
    const std::string script = shell_pull_command(repos);
    for (auto _ : state) {
        state.PauseTiming();
        repos.push_change();
        state.ResumeTiming();
        if (std::system(script.c_str()) != 0) {
            state.SkipWithError("shell pull failed");
            break;
        }
    }
}

// Both in every iteration, in alternating order, so that the load of a
// shared machine falls on both alike; the iteration time is pull_branch's,
// the counters give the shell's time and the ratio of the two.
void BM_PullBranchOverShell(benchmark::State& state) {
    Repos ours;
    Repos theirs;
    const std::string script = shell_pull_command(theirs);
    setenv("QEL_HOME", ours.home().c_str(), 1);
    using Clock = std::chrono::steady_clock;
    Clock::duration pull_total{};
    Clock::duration shell_total{};
    bool pull_first = true;
    for (auto _ : state) {
        ours.push_change();
        theirs.push_change();
        Clock::duration pull_time{};
        Clock::duration shell_time{};
        const auto time_pull = [&] {
            const auto start = Clock::now();
            const bool ok = qel::pull_branch("main", ours.worktree()).has_value();
            pull_time = Clock::now() - start;
            return ok;
        };
        const auto time_shell = [&] {
            const auto start = Clock::now();
            const bool ok = std::system(script.c_str()) == 0;
            shell_time = Clock::now() - start;
            return ok;
        };
        const bool ok = pull_first ? (time_pull() && time_shell()) : (time_shell() && time_pull());
        pull_first = !pull_first;
        if (!ok) {
            state.SkipWithError("a pull failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(pull_time).count());
        pull_total += pull_time;
        shell_total += shell_time;
    }
    unsetenv("QEL_HOME");
    const double iterations = static_cast<double>(state.iterations());
    if (iterations > 0 && shell_total.count() > 0) {
        state.counters["shell_ms"] =
            std::chrono::duration<double, std::milli>(shell_total).count() / iterations;
        state.counters["ratio"] = std::chrono::duration<double>(pull_total).count() /
                                  std::chrono::duration<double>(shell_total).count();
    }
}

BENCHMARK(BM_PullBranch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(60);
BENCHMARK(BM_ShellPull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(60);
BENCHMARK(BM_HeadCheck)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(60);
BENCHMARK(BM_PullBranchOverShell)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(30)
    ->Repetitions(5);

}  // namespace
