// A two-way sync with nothing to do against what a user would otherwise run
// from cron, `git pull --rebase --autostash origin main`, on the same
// clone: up to date, clean. The two alternate in every pair (which goes
// first alternates too), so that the load of a shared machine falls on
// both alike; git runs through the same runner the sync uses, so that both
// pay the same for starting a process. Each repetition reports the medians
// of its pairs and the ratio of the medians.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <qel_sync/git/run_git.hpp>
#include <qel_sync/sync/sync_branch.hpp>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("command failed: " + command);
    }
}

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// A remote with one commit and a clone of it that tracks origin/main, under
// a fresh directory that is removed again at the end.
class Clone {
  public:
    Clone() {
        std::random_device random;
        root_ = fs::temp_directory_path() / ("qel-bench-sync-" + std::to_string(random()));
        fs::create_directories(root_ / "home");
        const std::string c = quoted(clone());
        shell("git init -q --bare --initial-branch=main " + quoted(root_ / "origin.git") +
              " && git clone -q " + quoted(root_ / "origin.git") + " " + c +
              " 2>/dev/null && git -C " + c +
              " config user.email qel-test@example.invalid && git -C " + c +
              " config user.name qel-test && echo seed >" + quoted(clone() / "seed.txt") +
              " && git -C " + c + " add seed.txt && git -C " + c + " commit -q -m seed && git -C " +
              c + " push -q -u origin main 2>/dev/null");
    }
    ~Clone() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    Clone(const Clone&) = delete;
    Clone& operator=(const Clone&) = delete;

    fs::path clone() const { return root_ / "clone"; }
    fs::path home() const { return root_ / "home"; }

  private:
    fs::path root_;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_SyncNothingToDoOverGitPull(benchmark::State& state) {
    const Clone repo;
    const fs::path clone = repo.clone();
    setenv("QEL_HOME", repo.home().c_str(), 1);
    constexpr int kPairs = 20;
    const auto time_sync = [&] {
        const auto start = Clock::now();
        const qel::SyncReport report = qel::sync_branch("main", clone);
        const std::chrono::duration<double, std::milli> took = Clock::now() - start;
        if (!report.result || report.local_commit || report.pushed_commits != 0) {
            throw std::runtime_error("the sync did something, or failed");
        }
        return took.count();
    };
    const auto time_git = [&] {
        const auto start = Clock::now();
        const auto pulled =
            qel::run_git({"-C", clone, "pull", "-q", "--rebase", "--autostash", "origin", "main"},
                         std::nullopt, qel::Duration::from_secs(30));
        const std::chrono::duration<double, std::milli> took = Clock::now() - start;
        if (!pulled) {
            throw std::runtime_error("git pull failed");
        }
        return took.count();
    };
    for (auto _ : state) {
        std::vector<double> sync_ms;
        std::vector<double> git_ms;
        for (int pair = 0; pair < kPairs; ++pair) {
            if (pair % 2 == 0) {
                sync_ms.push_back(time_sync());
                git_ms.push_back(time_git());
            } else {
                git_ms.push_back(time_git());
                sync_ms.push_back(time_sync());
            }
        }
        const double sync_median = median(sync_ms);
        const double git_median = median(git_ms);
        state.SetIterationTime(sync_median / 1000.0);
        state.counters["sync_ms"] = sync_median;
        state.counters["git_pull_ms"] = git_median;
        state.counters["ratio"] = sync_median / git_median;
    }
    unsetenv("QEL_HOME");
}

BENCHMARK(BM_SyncNothingToDoOverGitPull)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(7);

}  // namespace
