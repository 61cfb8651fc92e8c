/*
 * Names the temporary files used for replacing a file and cleans them up. temporary_sibling() puts
 * the process id and a random part into the name, and suffix_owner() reads the id back, so the two
 * must agree on the form. remove_abandoned_temporaries() uses that id to decide whether a leftover
 * may go, while RemoveOnFailure deals with failures within a running process.
 */
#include <cstdint>
#include <optional>
#include <random>
#include <system_error>

#include "file_replace.hpp"
#include "file_system.hpp"
#include "process_alive.hpp"

namespace qel::tamber {

RemoveOnFailure::~RemoveOnFailure() {
    if (armed_) {
        remove_file(path_);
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
    // Filled from the right, four bits a digit, keeping leading zeros: 0x2f gives fourteen zeros
    // and "2f". suffix_owner() relies on the fixed length.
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

}  // namespace

std::optional<unsigned long> suffix_owner(const std::filesystem::path::string_type& rest) {
    const auto dash = rest.find('-');
    // Ten digits hold the largest 32-bit id, 4294967295, and cannot overflow `pid`. "4711-" and 16
    // hex digits has its dash at 4 and a size of 21.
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
    // Ten digits can still exceed 32 bits, as 9999999999 does.
    if (pid == 0 || pid > 0xFFFFFFFFu) {
        return std::nullopt;
    }
    return static_cast<unsigned long>(pid);
}

void remove_abandoned_temporaries(const std::filesystem::path& target) {
    // The temporary files live beside the file that the links lead to.
    const auto resolved = resolve_links(target);
    // If the links cannot be resolved, the search falls back to the directory of `target` itself.
    const std::filesystem::path& file = resolved ? *resolved : target;
    auto prefix = file.filename();
    prefix += ".tmp-";
    const auto& prefix_text = prefix.native();
    const auto directory = file.parent_path();
    for (const auto& filename : directory_entry_names(directory)) {
        const auto& name = filename.native();
        if (name.size() <= prefix_text.size() ||
            name.compare(0, prefix_text.size(), prefix_text) != 0) {
            continue;
        }
        const auto owner = suffix_owner(name.substr(prefix_text.size()));
        if (!owner || process_may_be_running(*owner)) {
            continue;
        }
        remove_file(directory / filename);
    }
}

}  // namespace qel::tamber
