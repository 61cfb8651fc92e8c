#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <qel_sync/text/utf8.hpp>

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

}  // namespace
}  // namespace qel
