// pull_branch against a shell script that runs the same three git commands
// (stash, fetch, rebase) on the same kind of repositories, in one process
// run. Each iteration first pushes a new commit from a seeder (not timed),
// so every pull really fetches and rebases one commit onto a worktree whose
// branch has no upstream tracking.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include "sync/pull.hpp"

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

void BM_ShellPull(benchmark::State& state) {
    Repos repos;
    const std::string w = quoted(repos.worktree());
    const std::string script = "sh -c \"git -C " + w +
                               " stash --include-untracked >/dev/null 2>&1; git -C " + w +
                               " fetch origin main >/dev/null 2>&1 && git -C " + w +
                               " rebase -X theirs origin/main >/dev/null 2>&1\"";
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

BENCHMARK(BM_PullBranch)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(60);
BENCHMARK(BM_ShellPull)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(60);

}  // namespace
