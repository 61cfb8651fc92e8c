#include <cstdint>
#include <optional>
#include <random>
#include <system_error>

#include "file_replace.hpp"
#include "process_alive.hpp"

namespace qel::tamber {

RemoveOnFailure::~RemoveOnFailure() {
    if (armed_) {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
}

std::filesystem::path temporary_sibling(const std::filesystem::path& target,
                                        unsigned long process_id) {
    // Random, not a counter: two processes sharing a home directory must
    // not pick each other's names, even with recycled process ids.
    thread_local std::mt19937_64 generator{[] {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }()};
    constexpr char hex_digits[] = "0123456789abcdef";
    std::uint64_t bits = generator();
    std::string suffix(16, '0');
    for (auto it = suffix.rbegin(); it != suffix.rend(); ++it, bits >>= 4) {
        *it = hex_digits[bits & 0xF];
    }
    auto name = target.filename();
    name += ".tmp-" + std::to_string(process_id) + "-" + suffix;
    return target.parent_path() / name;
}

namespace {

constexpr std::size_t random_digits = 16;

bool is_hex_digit(std::filesystem::path::value_type c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// The process id in "<pid>-<16 hex>", or nullopt when `rest` is not exactly
// that form: a file of another shape is not ours to remove.
std::optional<unsigned long> temporary_owner(std::filesystem::path::string_type rest) {
    const auto dash = rest.find('-');
    if (dash == 0 || dash > 10 || dash == rest.npos || rest.size() != dash + 1 + random_digits) {
        return std::nullopt;
    }
    std::uint64_t pid = 0;
    for (std::size_t i = 0; i < dash; ++i) {
        if (rest[i] < '0' || rest[i] > '9') {
            return std::nullopt;
        }
        pid = pid * 10 + static_cast<std::uint64_t>(rest[i] - '0');
    }
    for (std::size_t i = dash + 1; i < rest.size(); ++i) {
        if (!is_hex_digit(rest[i])) {
            return std::nullopt;
        }
    }
    if (pid == 0 || pid > 0xFFFFFFFFu) {
        return std::nullopt;
    }
    return static_cast<unsigned long>(pid);
}

// Where the temporary files of a replacement of `path` live: beside the
// file that its chain of symbolic links leads to.
std::filesystem::path link_target(std::filesystem::path path) {
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error)) || error) {
            break;
        }
        auto next = std::filesystem::read_symlink(path, error);
        if (error) {
            break;
        }
        path = path.parent_path() / next;
    }
    return path;
}

}  // namespace

void remove_abandoned_temporaries(const std::filesystem::path& target) {
    const auto file = link_target(target);
    auto prefix = file.filename();
    prefix += ".tmp-";
    const auto& prefix_text = prefix.native();
    const auto directory =
        file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    std::error_code error;
    std::filesystem::directory_iterator it(directory, error);
    for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const auto filename = it->path().filename();
        const auto& name = filename.native();
        if (name.size() <= prefix_text.size() ||
            name.compare(0, prefix_text.size(), prefix_text) != 0) {
            continue;
        }
        const auto owner = temporary_owner(name.substr(prefix_text.size()));
        if (!owner || process_may_be_running(*owner)) {
            continue;
        }
        std::error_code ignored;
        std::filesystem::remove(it->path(), ignored);
    }
}

}  // namespace qel::tamber
