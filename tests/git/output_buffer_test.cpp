#include "git/output_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "git/text.hpp"

namespace qel {
namespace {

// Texts whose ill-formed parts are of every kind: a lone continuation byte,
// a truncated sequence, an overlong form, a surrogate, a code point beyond
// U+10FFFF, a lead byte followed by a byte that cannot continue it, and the
// same cut off at the very end.
const std::vector<std::string> kTexts = {
    "plain ascii",
    "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
    "a\x80z",
    "a\xE2\x82z",
    "\xC0\xAF\xE0\x80\xAF",
    "\xED\xA0\x80x",
    "\xF4\x90\x80\x80",
    "\xF0\x9F\x98",
    "\xE2\x28\xA1",
    "ok\xF0\x9F",
    "\xFF\xFE\xF0\x9F\x98\x80\xC3",
};

std::string decode_in_pieces(std::string_view text, const std::vector<std::size_t>& cuts) {
    Utf8LossyDecoder decoder;
    Utf8LossyDecoder measure;
    std::string out;
    std::size_t measured = 0;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        decoder.decode(text.substr(from, cut - from), out);
        measured += measure.measure(text.substr(from, cut - from));
        from = cut;
    }
    decoder.decode(text.substr(from), out);
    measured += measure.measure(text.substr(from));
    decoder.finish(out);
    measured += measure.measure_finish();
    EXPECT_EQ(measured, out.size()) << "measured size differs from the decoded one";
    EXPECT_EQ(measure.replaced_any(), out != text);
    return out;
}

// Wherever the text is cut, once or twice, the pieces decode exactly as the
// whole does.
TEST(Utf8LossyDecoder, AnyCutDecodesAsTheWhole) {
    for (const std::string& text : kTexts) {
        const std::string whole = decode_utf8_lossy(text);
        for (std::size_t a = 0; a <= text.size(); ++a) {
            EXPECT_EQ(decode_in_pieces(text, {a}), whole)
                << "text " << ::testing::PrintToString(text) << " cut at " << a;
            for (std::size_t b = a; b <= text.size(); ++b) {
                EXPECT_EQ(decode_in_pieces(text, {a, b}), whole)
                    << "text " << ::testing::PrintToString(text) << " cut at " << a << ", " << b;
            }
        }
    }
}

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
    std::string bytes(size, ' ');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>('a' + i % 26);
    }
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
// boundary between the parts decodes as in the joined text.
TEST(OutputBuffer, TakeDecodedMatchesDecodingTheWhole) {
    const std::size_t first_block_end = OutputBuffer::kSmallLimit + OutputBuffer::kBlockSize;
    for (const std::size_t boundary : {OutputBuffer::kSmallLimit, first_block_end})
        for (const std::string_view sequence :
             {std::string_view("\xF0\x9F\x98\x80"), std::string_view("\xF0\x9F\x98z"),
              std::string_view("\xE2\x82")}) {
            for (std::size_t shift = 0; shift < 4; ++shift) {
                std::string bytes = large_text(first_block_end + 100);
                // fill() makes both boundaries exact.
                bytes.replace(boundary - shift, sequence.size(), sequence);
                OutputBuffer buffer = fill(bytes);
                const std::string decoded = buffer.take_decoded();
                const std::string expected = decode_utf8_lossy(bytes);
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
