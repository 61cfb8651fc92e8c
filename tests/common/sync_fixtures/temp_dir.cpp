#include "sync_fixtures/temp_dir.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>

#include "sync_fixtures/fixture_failure.hpp"
#include "sync_fixtures/quoted_form.hpp"

namespace qel::testing {
namespace {

// Several test processes may share the temporary directory, so the name
// mixes a random seed, the time and a per-process counter.
std::string unique_suffix() {
    static std::atomic<std::uint64_t> counter{0};
    static const std::uint64_t seed = [] {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }();
    const auto now =
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::mt19937_64 mix(seed ^ now ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ULL));
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(mix()));
    return text;
}

// Git writes its object files read-only, which Windows refuses to delete,
// and a test may have locked a directory against reading or writing. Each
// directory is opened up before the walk enters it; links are passed over,
// since permissions() would change what they point to.
void make_accessible(const std::filesystem::path& root) {
    const auto open_up = [](const std::filesystem::path& path) {
        std::error_code ignored;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    };
    open_up(root);
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        std::error_code ignored;
        if (!it->is_symlink(ignored)) {
            open_up(it->path());
        }
    }
}

}  // namespace

UniqueTempDir::UniqueTempDir(std::string_view prefix) {
    std::error_code error;
    const std::filesystem::path base = std::filesystem::temp_directory_path(error);
    if (error) {
        fail_test("cannot find the temporary directory: " + error.message());
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path candidate = base / (std::string(prefix) + unique_suffix());
        if (std::filesystem::create_directory(candidate, error)) {
            path_ = std::move(candidate);
            return;
        }
        if (error) {
            fail_test("cannot create a temporary directory in " + quote_path(base) + ": " +
                      error.message());
        }
    }
    fail_test("cannot find an unused temporary directory name in " + quote_path(base));
}

UniqueTempDir::~UniqueTempDir() {
    std::error_code error;
    std::filesystem::remove_all(path_, error);
    if (error) {
        make_accessible(path_);
        std::filesystem::remove_all(path_, error);
    }
}

}  // namespace qel::testing
