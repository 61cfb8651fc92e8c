// Load and save of the settings file with 1 KiB, 1 MiB and 10 MiB documents
// whose other members hold nested objects, arrays, numbers and strings.
// Throughput (bytes_per_second) should stay about the same across sizes:
// the cost grows linearly. BM_PythonBaseline interleaves rounds of Python's
// json.load and crash-safe json.dump(indent=2, ensure_ascii=False) with our
// load and save on the same file, and reports the ratios of the medians.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <qel_sync/tamber/settings_store.hpp>

#include "tamber/settings_json_reader.hpp"
#include "tamber/settings_json_writer.hpp"
#include "tamber/sync_settings_json.hpp"

namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// A settings document of about `target_bytes` in the pretty form.
std::string make_document(std::size_t target_bytes) {
    Json document = Json::object();
    Json profiles = Json::object();  // one object with many members
    Json history = Json::array();
    std::size_t estimate = 0;
    for (int i = 0; estimate < target_bytes; ++i) {
        Json profile = Json::object();
        profile["name"] = "profile " + std::to_string(i) + " caf\xC3\xA9 \xE2\x9C\x93";
        profile["path"] = "C:\\Users\\someone\\projects\\repo-" + std::to_string(i);
        profile["limits"] = Json::array({i, i * 1000003LL, -i, 0.25 * i, 1e-7 * i});
        profile["flags"] = Json::object({{"enabled", i % 2 == 0}, {"note", nullptr}});
        profile["tags"] = Json::array({"alpha", "beta\t\"quoted\"", "\xF0\x9F\x98\x80"});
        estimate += 420;
        if (i % 2 == 0) {
            profiles["p" + std::to_string(i)] = std::move(profile);
        } else {
            history.push_back(std::move(profile));
        }
    }
    document["profiles"] = std::move(profiles);
    document["history"] = std::move(history);
    qel::SyncSettings record;
    record.state = qel::SyncState::Enabled;
    record.last_failure_reason = "timeout";
    document["sync"] = qel::to_json(record);
    return qel::tamber::render_settings_text(document).value();
}

// A temporary QEL_HOME holding one settings document of a given size.
class BenchHome {
  public:
    explicit BenchHome(std::size_t target_bytes) {
        std::string pattern = (fs::temp_directory_path() / "qel-bench-settings-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
        setenv("QEL_HOME", pattern.c_str(), 1);
        text_ = make_document(target_bytes);
        rewrite();
    }
    ~BenchHome() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    void rewrite() const {
        std::ofstream(path_ / "settings.json", std::ios::binary | std::ios::trunc) << text_;
    }
    const std::string& text() const { return text_; }
    fs::path file() const { return path_ / "settings.json"; }

  private:
    fs::path path_;
    std::string text_;
};

constexpr std::size_t sizes[] = {1 << 10, 1 << 20, 10 << 20};

void size_args(benchmark::internal::Benchmark* b) {
    for (auto size : sizes) {
        b->Arg(static_cast<std::int64_t>(size));
    }
}

void BM_Load(benchmark::State& state) {
    BenchHome home(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(qel::load_sync_settings());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * home.text().size()));
    state.counters["file_bytes"] = static_cast<double>(home.text().size());
}
BENCHMARK(BM_Load)->Apply(size_args)->Unit(benchmark::kMicrosecond);

// Includes the flushes to disk of the atomic replacement.
void BM_Save(benchmark::State& state) {
    BenchHome home(static_cast<std::size_t>(state.range(0)));
    qel::SyncSettings record;
    for (auto _ : state) {
        ++record.consecutive_failures;
        if (!qel::save_sync_settings(record)) {
            state.SkipWithError("save failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * home.text().size()));
    state.counters["file_bytes"] = static_cast<double>(home.text().size());
}
BENCHMARK(BM_Save)->Apply(size_args)->Unit(benchmark::kMicrosecond);

// Parse and render in memory only: the part of the cost that is ours.
void BM_ParseRender(benchmark::State& state) {
    const std::string text = make_document(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto document = qel::tamber::parse_settings_text(text);
        benchmark::DoNotOptimize(qel::tamber::render_settings_text(*document));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseRender)->Apply(size_args)->Unit(benchmark::kMicrosecond);

struct PythonTimes {
    double load = -1;  // json.load, seconds per iteration
    double dump = -1;  // the dump alone
};

PythonTimes python_times(const fs::path& file, int iterations, const char* mode) {
    const std::string command = "python3 \"" QEL_PYTHON_BASELINE "\" \"" + file.string() + "\" " +
                                std::to_string(iterations) + " " + mode;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    PythonTimes times;
    if (!pipe) {
        return times;
    }
    char line[256] = {};
    if (std::fgets(line, sizeof line, pipe.get()) == nullptr) {
        return times;
    }
    double total = 0;
    if (std::sscanf(line, "load_s=%lf dump_s=%lf total_s=%lf", &times.load, &times.dump, &total) !=
        3) {
        return PythonTimes{};
    }
    return times;
}

template <class Operation>
double seconds_per_call(int iterations, Operation operation) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i) {
        operation();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
           iterations;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One row per size. Rounds alternate, on the same file: Python's json.load
// alone; our load; Python's crash-safe json.load + dump (temporary file,
// fsync, rename, fsync of the directory); our save, which does the same and
// re-reads the file too. Each figure is the median of the rounds; the
// iteration time is our load. Goals: load_speedup > 1 (our load faster than
// json.load) and save_vs_durable_dump >= 1 (our whole save no slower than
// Python's dump alone).
void BM_PythonBaseline(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    BenchHome home(size);
    const int iterations = size >= (10 << 20) ? 3 : size >= (1 << 20) ? 10 : 200;
    constexpr int rounds = 5;
    std::vector<double> python_load, ours_load, python_dump, python_load_dump, ours_save;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            const auto load_only = python_times(home.file(), iterations, "--load-only");
            ours_load.push_back(seconds_per_call(
                iterations, [] { benchmark::DoNotOptimize(qel::load_sync_settings()); }));
            const auto durable = python_times(home.file(), iterations, "--durable");
            qel::SyncSettings record;
            ours_save.push_back(seconds_per_call(iterations, [&] {
                ++record.recovered_aborts;
                benchmark::DoNotOptimize(qel::save_sync_settings(record));
            }));
            if (load_only.load < 0 || durable.dump < 0) {
                state.SkipWithError("python3 baseline did not run");
                return;
            }
            python_load.push_back(load_only.load);
            python_dump.push_back(durable.dump);
            python_load_dump.push_back(durable.load + durable.dump);
        }
        state.SetIterationTime(median(ours_load));
    }
    const double load = median(ours_load), save = median(ours_save);
    state.counters["file_bytes"] = static_cast<double>(home.text().size());
    state.counters["python_load_ms"] = median(python_load) * 1e3;
    state.counters["ours_load_ms"] = load * 1e3;
    state.counters["load_speedup"] = median(python_load) / load;
    state.counters["python_durable_dump_ms"] = median(python_dump) * 1e3;
    state.counters["python_durable_load_dump_ms"] = median(python_load_dump) * 1e3;
    state.counters["ours_save_ms"] = save * 1e3;
    state.counters["save_vs_durable_dump"] = median(python_dump) / save;
    state.counters["save_vs_durable_load_dump"] = median(python_load_dump) / save;
}
BENCHMARK(BM_PythonBaseline)
    ->Apply(size_args)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
