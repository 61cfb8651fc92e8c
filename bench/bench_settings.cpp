// Load and save of the settings file with 1 KiB, 1 MiB and 10 MiB documents
// whose other members hold nested objects, arrays, numbers and strings.
// Throughput (bytes_per_second) should stay about the same across sizes:
// the cost grows linearly. BM_PythonBaseline runs Python's json.load +
// json.dump(indent=2, ensure_ascii=False) on the same file in the same run
// and reports it beside one load + save of ours.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "tamber/settings_json_reader.hpp"
#include "tamber/settings_json_writer.hpp"
#include "tamber/settings_store.hpp"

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

double seconds_of_python(const fs::path& file, int iterations, bool durable) {
    const std::string command = "python3 \"" QEL_PYTHON_BASELINE "\" \"" + file.string() + "\" " +
                                std::to_string(iterations) + (durable ? " --durable" : "");
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) {
        return -1;
    }
    char line[256] = {};
    if (std::fgets(line, sizeof line, pipe.get()) == nullptr) {
        return -1;
    }
    double load = 0, dump = 0, total = 0;
    if (std::sscanf(line, "load_s=%lf dump_s=%lf total_s=%lf", &load, &dump, &total) != 3) {
        return -1;
    }
    return total;
}

// One row per size: the iteration time is Python's load + dump; the
// counters put one load + save of ours beside it, and Python once more with
// the same crash-safe replacement (fsync, rename, fsync of the directory)
// that our save does.
void BM_PythonBaseline(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    BenchHome home(size);
    const int iterations = size >= (10 << 20) ? 3 : size >= (1 << 20) ? 10 : 200;
    double python = 0, python_durable = 0, ours = 0;
    for (auto _ : state) {
        python = seconds_of_python(home.file(), iterations, false);
        python_durable = seconds_of_python(home.file(), iterations, true);
        if (python < 0 || python_durable < 0) {
            state.SkipWithError("python3 baseline did not run");
            break;
        }
        qel::SyncSettings record;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < iterations; ++i) {
            record = qel::load_sync_settings();
            ++record.recovered_aborts;
            benchmark::DoNotOptimize(qel::save_sync_settings(record));
        }
        ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
               iterations;
        state.SetIterationTime(python);
    }
    state.counters["python_ms"] = python * 1e3;
    state.counters["ours_load_save_ms"] = ours * 1e3;
    state.counters["python_over_ours"] = ours > 0 ? python / ours : 0;
    state.counters["python_durable_ms"] = python_durable * 1e3;
    state.counters["python_durable_over_ours"] = ours > 0 ? python_durable / ours : 0;
}
BENCHMARK(BM_PythonBaseline)
    ->Apply(size_args)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
