// What a pull learns of the repository's state (its git directories, HEAD,
// the branch, the remote-tracking branch and the stash) read from the files
// against asking git for it (one `rev-parse` for the directories and HEAD,
// one `for-each-ref` for the refs), beside the up-to-date fetch that every
// pull runs anyway. Run the three in one process, several repetitions:
//
//     build/linux/bench/bench_ref_reading --benchmark_repetitions=5
//         --benchmark_report_aggregates_only=true   (one line)
//
// Reading the files pays only where it is a clear share of the fetch; the
// medians decide.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#include <qel_sync/git/run_git.hpp>

#include "sync/git_dir.hpp"
#include "sync/ref_files.hpp"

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

// A remote with one commit and a clone of it with packed refs and a stash,
// removed again at the end.
class Clone {
  public:
    Clone() {
        std::random_device random;
        root_ = fs::temp_directory_path() / ("qel-bench-refs-" + std::to_string(random()));
        fs::create_directories(root_);
        const std::string remote = quoted(root_ / "remote.git");
        const std::string clone = quoted(worktree());
        const std::string id = " -c user.email=b@example.invalid -c user.name=b ";
        shell("git init -q --bare --initial-branch=main " + remote + " && git clone -q " + remote +
              " " + clone + " 2>/dev/null && cd " + clone +
              " && echo a > a.txt && git add a.txt && git" + id +
              "commit -qm a && git push -q origin main && echo b > a.txt && git" + id +
              "stash -q && git pack-refs --all");
    }
    ~Clone() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    Clone(const Clone&) = delete;
    Clone& operator=(const Clone&) = delete;

    fs::path worktree() const { return root_ / "clone"; }

  private:
    fs::path root_;
};

const qel::Duration kLimit = qel::Duration::from_secs(30);

void BM_StateFromFiles(benchmark::State& state) {
    const Clone clone;
    for (auto _ : state) {
        const qel::RepositoryPlace place = qel::locate_repository(clone.worktree());
        const qel::HeadFile head = qel::read_head_file(place.dirs);
        benchmark::DoNotOptimize(qel::read_ref_files(place.dirs, head.value));
        benchmark::DoNotOptimize(qel::read_ref_files(place.dirs, "refs/remotes/origin/main"));
        benchmark::DoNotOptimize(qel::read_ref_files(place.dirs, "refs/stash"));
    }
}
BENCHMARK(BM_StateFromFiles)->Unit(benchmark::kMillisecond);

void BM_StateFromGit(benchmark::State& state) {
    const Clone clone;
    const fs::path wt = clone.worktree();
    for (auto _ : state) {
        auto dirs =
            qel::run_git({"-C", wt, "rev-parse", "--absolute-git-dir", "--path-format=absolute",
                          "--git-common-dir", "--symbolic-full-name", "HEAD", "HEAD"},
                         std::nullopt, kLimit);
        auto refs = qel::run_git({"-C", wt, "for-each-ref", "--format=%(objectname) %(refname)",
                                  "refs/heads/main", "refs/remotes/origin/main", "refs/stash"},
                                 std::nullopt, kLimit);
        if (!dirs || !refs) {
            state.SkipWithError("git failed");
            break;
        }
        benchmark::DoNotOptimize(dirs);
        benchmark::DoNotOptimize(refs);
    }
}
BENCHMARK(BM_StateFromGit)->Unit(benchmark::kMillisecond);

void BM_UpToDateFetch(benchmark::State& state) {
    const Clone clone;
    const fs::path wt = clone.worktree();
    for (auto _ : state) {
        auto fetched =
            qel::run_git({"-C", wt, "fetch", "origin", "+refs/heads/main:refs/remotes/origin/main"},
                         std::nullopt, kLimit);
        if (!fetched) {
            state.SkipWithError("fetch failed");
            break;
        }
    }
}
BENCHMARK(BM_UpToDateFetch)->Unit(benchmark::kMillisecond);

}  // namespace
