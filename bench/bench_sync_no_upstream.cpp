// The whole sync_no_upstream test executable against a shell script that
// runs the same git commands, each started as a fresh process per
// iteration, as a user would run them.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace {

void run_each_iteration(benchmark::State& state, const std::string& command) {
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError(("failed: " + command).c_str());
            break;
        }
    }
}

void BM_SyncNoUpstreamExecutable(benchmark::State& state) {
    run_each_iteration(state, std::string("'") + QEL_SYNC_NO_UPSTREAM_EXE + "' >/dev/null 2>&1");
}

void BM_ShellScenario(benchmark::State& state) {
    run_each_iteration(state, std::string("sh '") + QEL_NO_UPSTREAM_SCRIPT + "'");
}

BENCHMARK(BM_SyncNoUpstreamExecutable)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);
BENCHMARK(BM_ShellScenario)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
