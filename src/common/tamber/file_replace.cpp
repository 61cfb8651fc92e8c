#include <cstdint>
#include <random>
#include <system_error>

#include "tamber/file_replace.hpp"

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

}  // namespace qel::tamber
