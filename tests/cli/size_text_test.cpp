// --max-file-size values: bytes, or K, M, G of 1024; nothing looser.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "output/size_text.hpp"

namespace qel::cli {
namespace {

TEST(SizeText, ReadsBytesAndBinaryUnitsAndRefusesTheRest) {
    const struct {
        const char* text;
        std::optional<std::uint64_t> size;
    } cases[] = {
        {"0", 0},
        {"500000", 500000},
        {"1k", 1024},
        {"500K", 512000},
        {"10M", 10485760},
        {"1g", 1073741824},
        {"18446744073709551615", 18446744073709551615ULL},
        {"18446744073709551616", std::nullopt},
        {"17179869184G", std::nullopt},
        {"", std::nullopt},
        {"K", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"1.5M", std::nullopt},
        {"10 M", std::nullopt},
        {"10MB", std::nullopt},
        {"10T", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_size(c.text), c.size) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace qel::cli
