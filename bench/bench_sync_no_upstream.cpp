// The whole sync_no_upstream test executable against a shell script that
// runs the same git commands, each started as a fresh process per
// iteration, as a user would run them.

#include <benchmark/benchmark.h>

#include <chrono>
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

// Both in every iteration, in alternating order, so that the load of a
// shared machine falls on both alike; the counters give the script's time and
// the ratio of the two.
void BM_ExecutableOverShell(benchmark::State& state) {
    const std::string executable =
        std::string("'") + QEL_SYNC_NO_UPSTREAM_EXE + "' >/dev/null 2>&1";
    const std::string script = std::string("sh '") + QEL_NO_UPSTREAM_SCRIPT + "'";
    using Clock = std::chrono::steady_clock;
    Clock::duration executable_total{};
    Clock::duration script_total{};
    bool executable_first = true;
    for (auto _ : state) {
        Clock::duration executable_time{};
        Clock::duration script_time{};
        const auto timed = [](const std::string& command, Clock::duration& time) {
            const auto start = Clock::now();
            const bool ok = std::system(command.c_str()) == 0;
            time = Clock::now() - start;
            return ok;
        };
        const bool ok = executable_first
                            ? (timed(executable, executable_time) && timed(script, script_time))
                            : (timed(script, script_time) && timed(executable, executable_time));
        executable_first = !executable_first;
        if (!ok) {
            state.SkipWithError("a run failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(executable_time).count());
        executable_total += executable_time;
        script_total += script_time;
    }
    const double iterations = static_cast<double>(state.iterations());
    if (iterations > 0 && script_total.count() > 0) {
        state.counters["script_ms"] =
            std::chrono::duration<double, std::milli>(script_total).count() / iterations;
        state.counters["ratio"] = std::chrono::duration<double>(executable_total).count() /
                                  std::chrono::duration<double>(script_total).count();
    }
}

BENCHMARK(BM_SyncNoUpstreamExecutable)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);
BENCHMARK(BM_ShellScenario)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(BM_ExecutableOverShell)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace
