#include "process/output_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <qel_sync/text/utf8.hpp>

namespace qel {
namespace {

// Bytes spread over the small part and several blocks, read in as the
// runner does: into the string while small, then into blocks directly.
OutputBuffer fill(std::string_view bytes) {
    OutputBuffer buffer;
    while (!bytes.empty() && buffer.is_small()) {
        const std::string_view part = bytes.substr(0, 4096);
        buffer.append(part);
        bytes.remove_prefix(part.size());
    }
    while (!bytes.empty()) {
        const std::span<char> space = buffer.free_space();
        EXPECT_FALSE(space.empty());
        // Odd-sized reads, so that block ends fall anywhere.
        const std::size_t n = std::min({space.size(), bytes.size(), std::size_t{65521}});
        bytes.copy(space.data(), n);
        buffer.commit(n);
        bytes.remove_prefix(n);
    }
    return buffer;
}

std::string large_text(std::size_t size) {
    std::string bytes = "abcdefghijklmnopqrstuvwxyz";
    while (bytes.size() < size) {
        bytes += bytes;
    }
    bytes.resize(size);
    return bytes;
}

TEST(OutputBuffer, TakeJoinsEveryByteInOrder) {
    const std::string bytes =
        large_text(OutputBuffer::kSmallLimit + 2 * OutputBuffer::kBlockSize + 12345);
    OutputBuffer buffer = fill(bytes);
    EXPECT_EQ(buffer.size(), bytes.size());
    EXPECT_TRUE(buffer.take() == bytes);
    EXPECT_EQ(buffer.size(), 0u);
}

// An ill-formed or a well-formed multi-byte sequence placed across each
// boundary between the parts decodes as in the joined text. Around the
// sequence lies ASCII, which decodes as itself, so the expected text is the
// bytes with a short window around the sequence decoded on its own (the
// whole text, 9 MB, decoded again per case would make the sanitizer lanes
// spend minutes here).
TEST(OutputBuffer, TakeDecodedMatchesDecodingTheWhole) {
    const std::size_t first_block_end = OutputBuffer::kSmallLimit + OutputBuffer::kBlockSize;
    const std::string ascii = large_text(first_block_end + 100);
    constexpr std::size_t kWindow = 16;
    for (const std::size_t boundary : {OutputBuffer::kSmallLimit, first_block_end})
        for (const std::string_view sequence :
             {std::string_view("\xF0\x9F\x98\x80"), std::string_view("\xF0\x9F\x98z"),
              std::string_view("\xE2\x82")}) {
            for (std::size_t shift = 0; shift < 4; ++shift) {
                std::string bytes = ascii;
                // fill() makes both boundaries exact.
                bytes.replace(boundary - shift, sequence.size(), sequence);
                OutputBuffer buffer = fill(bytes);
                const std::string decoded = buffer.take_decoded();
                const std::size_t window_start = boundary - kWindow / 2;
                const std::string expected =
                    bytes.substr(0, window_start) +
                    decode_utf8_lossy(std::string_view(bytes).substr(window_start, kWindow)) +
                    bytes.substr(window_start + kWindow);
                const auto diff =
                    std::mismatch(decoded.begin(), decoded.end(), expected.begin(), expected.end());
                EXPECT_TRUE(decoded == expected)
                    << "sizes " << decoded.size() << " " << expected.size()
                    << " first difference at " << (diff.first - decoded.begin()) << " sequence "
                    << ::testing::PrintToString(std::string(sequence)) << " "
                    << "boundary " << boundary << " shift " << shift;
            }
        }
}

TEST(OutputBuffer, SmallOutputIsDecodedAndClearGivesEverythingBack) {
    OutputBuffer small(std::string("a\xFFz"));
    EXPECT_EQ(small.take_decoded(), "a\xEF\xBF\xBDz");
    OutputBuffer large = fill(large_text(OutputBuffer::kSmallLimit + 10));
    large.clear();
    EXPECT_EQ(large.size(), 0u);
    EXPECT_EQ(large.take(), "");
}

}  // namespace
}  // namespace qel
