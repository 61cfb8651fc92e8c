/*
 * Checks the conversions between UTF-8 and UTF-16 in both directions: the strict one, which
 * refuses bad input, and the lossy ones, which put U+FFFD in its place. The tables spell UTF-16 as
 * char16_t units, and widen turns these into the std::wstring used on the converters' side. The
 * last test builds surrogate pairs with its own arithmetic and sends them through both directions.
 */
#include <qel_sync/text/utf16.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qel {
namespace {

struct ConversionCase {
    std::string_view utf8;
    std::u16string_view utf16;
};

// Copies unit by unit without decoding, so a surrogate pair stays two wchar_t and an unpaired
// surrogate reaches the converter as it is.
std::wstring widen(std::u16string_view text) {
    return std::wstring(text.begin(), text.end());
}

TEST(Utf8ToUtf16, ConvertsAndReplacesIllFormedSubparts) {
    using namespace std::string_view_literals;
    // E2 82 begins a valid sequence, so before x it gives one U+FFFD. In ED A0 80 the byte A0 may
    // not follow ED, so the three bytes give one each. The sv suffix keeps what follows an
    // embedded NUL.
    const ConversionCase cases[] = {
        {"", u""},
        {"ascii", u"ascii"},
        {"\xC3\xA4", u"\u00E4"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xEF\xBF\xBF", u"\uFFFF"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"nul\0inside"sv, u"nul\0inside"sv},
        {"\x80", u"\uFFFD"},
        {"a\xC3", u"a\uFFFD"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xE2\x82x", u"\uFFFDx"},
        {"\xF0\x9F\x98", u"\uFFFD"},
    };
    for (const ConversionCase& c : cases) {
        EXPECT_EQ(utf8_to_utf16_lossy(c.utf8), widen(c.utf16))
            << "input: " << ::testing::PrintToString(std::string(c.utf8));
    }
}

struct Utf16ToUtf8Case {
    std::u16string utf16;
    std::optional<std::string_view> utf8;  // nullopt: not convertible
};

// Environment values and names come from Windows as UTF-16; an unpaired
// surrogate has no UTF-8 form, and a wrong pairing rule would turn it into
// a different character instead of refusing it.
TEST(Utf16ToUtf8, ConvertsPairsAndRefusesUnpairedSurrogates) {
    using namespace std::string_view_literals;
    // DE00 D83D holds the halves of U+1F600 in the wrong order, so both count as unpaired.
    const Utf16ToUtf8Case cases[] = {
        {u"", ""sv},
        {u"ascii", "ascii"sv},
        {u"\u00E4", "\xC3\xA4"sv},
        {u"\u20AC", "\xE2\x82\xAC"sv},
        {u"\uFFFF", "\xEF\xBF\xBF"sv},
        {u"\U0001F600", "\xF0\x9F\x98\x80"sv},
        {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"sv},
        {std::u16string(u"nul\0inside"sv), "nul\0inside"sv},
        {{char16_t{0xD800}}, std::nullopt},
        {{char16_t{0xDC00}, u'x'}, std::nullopt},
        {{u'a', char16_t{0xD83D}, u'b'}, std::nullopt},
        {{char16_t{0xDE00}, char16_t{0xD83D}}, std::nullopt},
    };
    for (const Utf16ToUtf8Case& c : cases) {
        const std::optional<std::string> converted = utf16_to_utf8(widen(c.utf16));
        // An empty input must give an empty string, which differs from nullopt, the refusal.
        const std::optional<std::string> expected =
            c.utf8 ? std::optional<std::string>(*c.utf8) : std::nullopt;
        EXPECT_EQ(converted, expected) << "units: " << c.utf16.size();
    }
}

// The lossy form agrees with the strict one wherever that converts, and
// puts one U+FFFD where each unpaired surrogate stood.
TEST(Utf16ToUtf8, TheLossyFormReplacesEachUnpairedSurrogate) {
    using namespace std::string_view_literals;
    // In the last case the first D83D is replaced alone, and the second must still pair with DE00.
    const std::pair<std::u16string, std::string_view> cases[] = {
        {u"", ""sv},
        {u"a\u00E4\U0001F600", "a\xC3\xA4\xF0\x9F\x98\x80"sv},
        {{char16_t{0xD800}}, "\xEF\xBF\xBD"sv},
        {{char16_t{0xDC00}, u'x'}, "\xEF\xBF\xBDx"sv},
        {{u'a', char16_t{0xD83D}, u'b'},
         "a\xEF\xBF\xBD"
         "b"sv},
        {{char16_t{0xDE00}, char16_t{0xD83D}}, "\xEF\xBF\xBD\xEF\xBF\xBD"sv},
        {{char16_t{0xD83D}, char16_t{0xD83D}, char16_t{0xDE00}}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"sv},
    };
    for (const auto& [utf16, utf8] : cases) {
        EXPECT_EQ(utf16_to_utf8_lossy(widen(utf16)), utf8) << "units: " << utf16.size();
    }
}

// Every scalar value survives the way there and back.
TEST(Utf16ToUtf8, RoundTripsEveryScalarValue) {
    std::wstring all;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // Surrogates are not scalar values, and the strict conversion would refuse the whole text
        // because of one.
        if (c >= 0xD800 && c <= 0xDFFF) {
            continue;
        }
        if (c < 0x10000) {
            all.push_back(static_cast<wchar_t>(c));
        } else {
            // For U+1F600 the offset is 0xF600: its upper bits, 0x3D, give D83D and its low ten
            // bits, 0x200, give DE00.
            all.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
            all.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
    }
    const std::optional<std::string> utf8 = utf16_to_utf8(all);
    ASSERT_TRUE(utf8.has_value());
    EXPECT_EQ(utf8_to_utf16_lossy(*utf8), all);
}

}  // namespace
}  // namespace qel
