/*
 * Checks lossy UTF-8 decoding, validation, white space trimming and the length check for a single
 * sequence. Decoding and most of the trimming cases are tables of named cases that gtest runs as
 * separate tests, while the remaining tests loop over characters or byte sequences themselves.
 * Validation is first compared with the decoding table and then serves as the reference for the
 * length check, so a mistake in it can show up in both places.
 */
#include <qel_sync/text/utf8.hpp>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

namespace qel {
namespace {

using namespace std::string_literals;

// U+FFFD as UTF-8.
const std::string R = "\xEF\xBF\xBD";

struct DecodeCase {
    const char* name;
    // Holds its own length, so a case may contain NUL; the s suffix on such a literal keeps the
    // bytes after it.
    std::string bytes;
    std::string expected;
};

// gtest finds this overload through the argument's namespace and shows the case by its name in
// failure messages.
void PrintTo(const DecodeCase& c, std::ostream* out) {
    *out << c.name;
}

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, ReplacesEachMaximalIllFormedSubpart) {
    const DecodeCase& c = GetParam();
    EXPECT_EQ(decode_utf8_lossy(c.bytes), c.expected);
    // Decoding leaves a text unchanged exactly when it is well formed, so the table also tells the
    // validity. For the byte 80 the result is EF BF BD, which differs, so the text must be
    // invalid; a U+FFFD already in the input stays equal and is valid.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.expected);
}

// In UnicodeStandardExample, F1 80 80 is cut short by E1 and gives one R, E1 80 the second and C2
// the third, before b. In InvalidAtWordEdge, C3 A9 takes the eighth and ninth bytes, so it
// straddles an eight-byte boundary. Literals are split before a letter such as a or b because a
// hex escape would take it in as another digit. The case names become parts of test names, so they
// must be unique and keep to letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Utf8, DecodeTest,
    ::testing::Values(
        DecodeCase{"Empty", "", ""}, DecodeCase{"Ascii", "main\n", "main\n"},
        DecodeCase{"NulIsValid", "a\0b"s, "a\0b"s},
        DecodeCase{"TwoThreeFourBytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                   "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        DecodeCase{"BoundaryScalars", "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80",
                   "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80"},
        DecodeCase{"LargestScalar", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        DecodeCase{"LargestThreeBytesSmallestFourBytes", "\xEF\xBF\xBF\xF0\x90\x80\x80",
                   "\xEF\xBF\xBF\xF0\x90\x80\x80"},
        DecodeCase{"ReplacementCharacterItself", R, R}, DecodeCase{"LoneContinuation", "\x80", R},
        DecodeCase{"TwoLoneContinuations",
                   "a\x80\xBF"
                   "b",
                   "a" + R + R + "b"},
        DecodeCase{"LeadC0", "\xC0\x80", R + R}, DecodeCase{"LeadC1", "\xC1\xBF", R + R},
        DecodeCase{"OverlongThreeBytes", "\xE0\x80\xAF", R + R + R},
        DecodeCase{"OverlongFourBytes", "\xF0\x80\x80\xAF", R + R + R + R},
        DecodeCase{"SurrogateLow", "\xED\xA0\x80", R + R + R},
        DecodeCase{"SurrogateHigh", "\xED\xBF\xBF", R + R + R},
        DecodeCase{"AboveLargestScalar", "\xF4\x90\x80\x80", R + R + R + R},
        DecodeCase{"LeadF5", "\xF5\x80\x80\x80", R + R + R + R},
        DecodeCase{"LeadsF8ToFF", "\xF8\xFB\xFC\xFD\xFE\xFF", R + R + R + R + R + R},
        DecodeCase{"TruncatedTwoAtEnd", "x\xC3", "x" + R},
        DecodeCase{"TruncatedThreeAtEnd", "x\xE2\x82", "x" + R},
        DecodeCase{"TruncatedFourAtEnd", "x\xF0\x9F\x98", "x" + R},
        DecodeCase{"TruncatedThenAscii",
                   "\xE2\x82"
                   "a",
                   R + "a"},
        DecodeCase{"TruncatedThenValid", "\xF0\x9F\x98\xF0\x9F\x98\x80", R + "\xF0\x9F\x98\x80"},
        DecodeCase{"TruncatedThenLead", "\xE2\xC3\xA9", R + "\xC3\xA9"},
        DecodeCase{"UnicodeStandardExample", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                   "a" + R + R + R + "b" + R + "c" + R + R + "d"},
        DecodeCase{"AfterLongAsciiRun",
                   "0123456789abcdef\xFF"
                   "0123456789abcdef",
                   "0123456789abcdef" + R + "0123456789abcdef"},
        DecodeCase{"InvalidAtWordEdge", "0123456\xC3\xA9\xFF", "0123456\xC3\xA9" + R}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

struct TrimCase {
    const char* name;
    std::string text;
    std::string expected;
};

void PrintTo(const TrimCase& c, std::ostream* out) {
    *out << c.name;
}

class TrimTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimTest, RemovesWhiteSpaceAtBothEndsOnly) {
    EXPECT_EQ(trim_white_space(GetParam().text), GetParam().expected);
}

// The texts that must stay whole come close to white space in their bytes: E3 80 81 lies one past
// the space E3 80 80, and E4 BA 85 ends in the same byte as C2 85. Matching single bytes would cut
// into such characters. A space before a final multi-byte character is an inner one and stays.
INSTANTIATE_TEST_SUITE_P(
    Unicode, TrimTest,
    ::testing::Values(
        TrimCase{"Empty", "", ""}, TrimCase{"OnlyWhiteSpace", " \t\r\n\v\f", ""},
        TrimCase{"FinalLineFeed", "main\n", "main"},
        TrimCase{"InnerWhiteSpaceKept", " a \t b\n\nc \r\n", "a \t b\n\nc"},
        TrimCase{"MixedEnds", "\xE3\x80\x80\xC2\xA0 x \xE2\x80\xA8\xC2\x85", "x"},
        TrimCase{"ZeroWidthSpaceKept", "\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},
        TrimCase{"MongolianVowelSeparatorKept", "\xE1\xA0\x8Ex\xE1\xA0\x8E",
                 "\xE1\xA0\x8Ex\xE1\xA0\x8E"},
        TrimCase{"NeighboursOfWhiteSpaceKept",
                 "\xC2\x86\xE2\x80\x8C\xE2\x80\xB0\xE1\x9A\x81\xE3\x80\x81\xE2\x81\xA0",
                 "\xC2\x86\xE2\x80\x8C\xE2\x80\xB0\xE1\x9A\x81\xE3\x80\x81\xE2\x81\xA0"},
        TrimCase{"NonWhiteSpaceEndingInContinuation", "\xE4\xBA\x85", "\xE4\xBA\x85"},
        TrimCase{"SpaceBeforeFinalTwoByteCharacterKept", "x \xC3\x80", "x \xC3\x80"},
        TrimCase{"SpaceBeforeFinalThreeByteCharacterKept", "x \xE2\x82\xAC", "x \xE2\x82\xAC"}),
    [](const ::testing::TestParamInfo<TrimCase>& info) { return std::string(info.param.name); });

// Every character with the White_Space property, alone and at each end.
TEST(TrimWhiteSpace, TrimsEveryWhiteSpaceCharacter) {
    const char* const white_space[] = {
        "\t",           "\n",           "\v",
        "\f",           "\r",           " ",
        "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
        "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
        "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
        "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
        "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8",
        "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
        "\xE3\x80\x80",
    };
    for (const std::string ws : white_space) {
        SCOPED_TRACE(::testing::PrintToString(ws));
        EXPECT_EQ(trim_white_space(ws), "");
        EXPECT_EQ(trim_white_space(ws + "x" + ws), "x");
        // Two at each end make the trimming repeat, and it must still stop at the inner space.
        EXPECT_EQ(trim_white_space(ws + ws + "x y" + ws + ws), "x y");
        EXPECT_EQ(trim_white_space("x" + ws + "y"), "x" + ws + "y");
    }
}

TEST(TrimWhiteSpace, ReturnsAViewIntoTheText) {
    const std::string text = "  main\n";
    const std::string_view trimmed = trim_white_space(text);
    // The view has to start in the buffer of text itself, two bytes in, so it is valid only while
    // text lives; a trimmed copy would fail here.
    EXPECT_EQ(trimmed.data(), text.data() + 2);
    EXPECT_EQ(trimmed.size(), 4u);
}

// The scanner's check agrees with whole-text validation on every two- and
// three-byte sequence, and on every four-byte one with the lead bytes and
// second bytes where the boundaries lie.
TEST(WellFormedSequenceLength, AgreesWithValidation) {
    // Records a failure and returns false on a mismatch, so that the loops below stop at the first
    // one instead of reporting up to millions.
    auto check = [](const std::string& bytes) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
        const std::size_t length = well_formed_sequence_length(p, p + bytes.size());
        // For a non-ASCII lead byte, the shortest valid prefix is exactly one
        // sequence.
        std::size_t expected = 0;
        if (static_cast<unsigned char>(bytes[0]) >= 0x80) {
            // For E2 82 AC 41 the prefix of two bytes is invalid and that of three is valid, so 3
            // is expected and the 41 is ignored. If no prefix is valid, 0 stays.
            for (std::size_t k = 2; k <= bytes.size() && expected == 0; ++k) {
                if (is_valid_utf8(std::string_view(bytes).substr(0, k))) {
                    expected = k;
                }
            }
        }
        if (length != expected) {
            ADD_FAILURE() << ::testing::PrintToString(bytes) << " gives " << length << ", expected "
                          << expected;
            return false;
        }
        return true;
    };
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            // Braced chars build the string from an initializer list, so a zero byte counts as
            // content and does not end it.
            if (!check({static_cast<char>(a), static_cast<char>(b)})) {
                return;
            }
            for (int c = 0; c < 256; ++c) {
                if (!check({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)})) {
                    return;
                }
            }
            // The values lie at and just outside the ends of the continuation range 80 to BF. With
            // the third byte fixed this takes 65,536 times 5 checks, where trying all four bytes
            // in full would take over four billion.
            for (const int d : {0x00, 0x7F, 0x80, 0xBF, 0xC0}) {
                if (!check({static_cast<char>(a), static_cast<char>(b), '\x80',
                            static_cast<char>(d)})) {
                    return;
                }
            }
        }
    }
    const unsigned char ascii = 'a';
    // For ASCII, 0 means that no multi-byte sequence starts here, not that the byte is ill formed.
    EXPECT_EQ(well_formed_sequence_length(&ascii, &ascii + 1), 0u);
}

}  // namespace
}  // namespace qel
