/*
 * Tests the settings text in both directions: what the writer produces or refuses, and what the
 * readers accept. Tests of exact output go through render, which reports a refusal as a test
 * failure, while tests of refusals call render_settings_text directly and look at the empty
 * result. One table of texts feeds two parameterized tests, first with each text alone and then
 * with it embedded in a document around "sync", where the full reader and the one for the "sync"
 * member must agree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <qel_sync/tamber/sync_settings.hpp>

#include "default_document.hpp"
#include "tamber/settings_json_reader.hpp"
#include "tamber/settings_json_writer.hpp"
#include "tamber/sync_settings_json.hpp"

namespace qel {
namespace {

using Json = nlohmann::ordered_json;
using tamber::parse_settings_text;
using tamber::render_settings_text;

using testing::default_document;

// Unwraps the text. A refusal is recorded as a failure and gives an empty string, so the calling
// test goes on without reading an empty optional.
std::string render(const Json& document) {
    auto text = render_settings_text(document);
    if (!text) {
        ADD_FAILURE() << "render failed";
        return {};
    }
    return *text;
}

// Takes the value as Json, so callers can pass plain numbers and strings that convert at the call;
// it is then moved into the single member.
Json object_with(const std::string& key, Json value) {
    Json document = Json::object();
    document[key] = std::move(value);
    return document;
}

TEST(SettingsText, DefaultRecordDocumentIsTheFourteenLines) {
    const std::string text = render(object_with("sync", to_json(SyncSettings{})));
    EXPECT_EQ(text, default_document);
    // Size and line breaks are checked apart from default_document, so a change made alike to the
    // writer and to that constant still fails here. Fourteen lines hold 13 breaks because no
    // newline follows the last brace.
    EXPECT_EQ(text.size(), 298U);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 13);
}

TEST(SettingsText, RecordWithEveryFieldSetIsWrittenExactly) {
    SyncSettings s;
    s.state = SyncState::RemindLater;
    s.remote_url = "https://example.com/a/b.git";
    s.last_prompted_ts = "2024-05-01T12:34:56Z";
    // Not a time at all: the text is written as it stands, without being checked as a timestamp.
    s.remind_after_ts = "whenever";
    // Set but empty, which must come out as an empty string and not be left out.
    s.acked_ts = "";
    // The largest 32-bit unsigned value, which must not turn negative on the way out.
    s.consecutive_failures = 4294967295U;
    s.recovered_aborts = 12;
    s.last_failure_ts = "2024-05-01T12:35:00Z";
    s.last_failure_reason =
        "nonzero: fatal: \"x\"\n\tC:\\path caf\xC3\xA9 \xF0\x9F\x98\x80\x1F\x7F";
    s.next_retry_after_ts = "2024-05-01T12:40:00Z";
    const std::string expected =
        "{\n"
        "  \"sync\": {\n"
        "    \"state\": \"remind-later\",\n"
        "    \"remote_url\": \"https://example.com/a/b.git\",\n"
        "    \"last_prompted_ts\": \"2024-05-01T12:34:56Z\",\n"
        "    \"remind_after_ts\": \"whenever\",\n"
        "    \"acked_ts\": \"\",\n"
        "    \"consecutive_failures\": 4294967295,\n"
        "    \"recovered_aborts\": 12,\n"
        "    \"last_failure_ts\": \"2024-05-01T12:35:00Z\",\n"
        "    \"last_failure_reason\": \"nonzero: fatal: \\\"x\\\"\\n\\tC:\\\\path caf\xC3\xA9 "
        "\xF0\x9F\x98\x80\\u001f\x7F\",\n"
        "    \"next_retry_after_ts\": \"2024-05-01T12:40:00Z\"\n"
        "  }\n"
        "}";
    EXPECT_EQ(render(object_with("sync", to_json(s))), expected);
}

TEST(SettingsText, EscapesExactlyTheQuoteBackslashAndControlCharacters) {
    // Stops at 0x7F because a single byte from 0x80 on is not valid UTF-8 and could not be
    // rendered alone.
    for (int byte = 0; byte < 0x80; ++byte) {
        // Built from a count and a character, so that byte 0 gives a string of length one instead
        // of an empty one.
        const std::string text(1, static_cast<char>(byte));
        std::string expected;
        switch (byte) {
            case '"':
                expected = "\\\"";
                break;
            case '\\':
                expected = "\\\\";
                break;
            case '\b':
                expected = "\\b";
                break;
            case '\t':
                expected = "\\t";
                break;
            case '\n':
                expected = "\\n";
                break;
            case '\f':
                expected = "\\f";
                break;
            case '\r':
                expected = "\\r";
                break;
            default:
                if (byte < 0x20) {
                    static const char hex[] = "0123456789abcdef";
                    expected = std::string("\\u00") + hex[byte >> 4] + hex[byte & 0xF];
                } else {
                    expected = text;  // solidus and DEL included
                }
        }
        EXPECT_EQ(render(Json(text)), "\"" + expected + "\"") << "byte " << byte;
        // Keys are strings too.
        EXPECT_EQ(render(object_with(text, 1)), "{\n  \"" + expected + "\": 1\n}")
            << "key byte " << byte;
    }
}

TEST(SettingsText, NestedContainersFollowThePrettyLayout) {
    // The input has no white space between its tokens, so the layout expected below can come only
    // from the writer: two spaces a level, and empty containers closed on the same line.
    const auto document = parse_settings_text(
        R"({"a":{},"b":[],"c":[1,[2,{"d":null}],true,false,-3,1.5,"/"],"e":{"f":{"g":"h"}}})");
    ASSERT_TRUE(document);
    EXPECT_EQ(render(*document),
              "{\n"
              "  \"a\": {},\n"
              "  \"b\": [],\n"
              "  \"c\": [\n"
              "    1,\n"
              "    [\n"
              "      2,\n"
              "      {\n"
              "        \"d\": null\n"
              "      }\n"
              "    ],\n"
              "    true,\n"
              "    false,\n"
              "    -3,\n"
              "    1.5,\n"
              "    \"/\"\n"
              "  ],\n"
              "  \"e\": {\n"
              "    \"f\": {\n"
              "      \"g\": \"h\"\n"
              "    }\n"
              "  }\n"
              "}");
    EXPECT_EQ(render(Json::object()), "{}");
    EXPECT_EQ(render(Json::array()), "[]");
    EXPECT_EQ(render(Json("top")), "\"top\"");
}

TEST(SettingsText, AgreesWithTheLibraryPrettyPrinterOnValidDocuments) {
    // The library's printer follows the same rules for valid text; any
    // difference here is a fault on one side.
    const auto document = parse_settings_text(
        "{\"k\\u0001\":[{\"x\":\"\\u001f\\u007f/\xC3\xA9\\b\\f\"},[],{}],\"n\":[0,-1,"
        "18446744073709551615,-9223372036854775808,2.5,1e300,-0.0,0.1],\"t\":true}");
    ASSERT_TRUE(document);
    // The document holds only numbers that fit the library's own types. One beyond them travels as
    // a tagged binary value, which dump would print as an object of bytes and not as a number.
    EXPECT_EQ(render(*document), document->dump(2));
}

TEST(SettingsText, NumbersReadBackAsTheSameValuesAndKinds) {
    // Chosen for the edges: whole values that must still read back as floats, a negative zero, the
    // smallest subnormal, the largest double, and 2^53 + 1, which the compiler already rounds to a
    // neighbouring double.
    const std::vector<double> floats = {0.1,
                                        1.0,
                                        -0.0,
                                        1e300,
                                        5e-324,
                                        1.5e-10,
                                        123456789.125,
                                        9007199254740993.0,
                                        std::numeric_limits<double>::max(),
                                        1e22,
                                        100.0};
    for (double value : floats) {
        const auto text = render(Json(value));
        const auto back = parse_settings_text(text);
        ASSERT_TRUE(back) << text;
        // Written as plain 100, the value 100.0 would read back as an integer; the text has to
        // keep a fraction or an exponent.
        ASSERT_TRUE(back->is_number_float()) << text;
        EXPECT_EQ(back->get<double>(), value) << text;
        // The comparison above holds for 0.0 and -0.0 alike, so the sign needs its own check.
        EXPECT_EQ(std::signbit(back->get<double>()), std::signbit(value)) << text;
    }
    EXPECT_EQ(render(Json(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
    EXPECT_EQ(render(Json(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
}

TEST(SettingsText, RefusesWhatTheTextCannotHold) {
    // Strings that are not valid UTF-8 are refused as values and as keys: FF occurs in no
    // sequence, C0 AF is an overlong solidus, and ED A0 80 encodes a surrogate.
    EXPECT_FALSE(render_settings_text(Json(std::string("bad \xFF byte"))));
    EXPECT_FALSE(render_settings_text(object_with("\xC0\xAF", 1)));
    EXPECT_FALSE(render_settings_text(object_with("x", std::string("\xED\xA0\x80"))));
    // JSON has no spelling for NaN or infinity.
    EXPECT_FALSE(render_settings_text(Json(std::nan(""))));
    EXPECT_FALSE(render_settings_text(object_with("x", std::numeric_limits<double>::infinity())));
    // Binary data without the number literal subtype has no text form either.
    EXPECT_FALSE(render_settings_text(Json::binary({1, 2})));
}

TEST(SettingsText, DeepNestingIsWrittenWithoutRunningOutOfStack) {
    // Deep enough to overflow a one-megabyte stack (the Windows default) if
    // each level took a call frame; the output grows with the square of it.
    // Built in memory, from the inside out: the reader stops far earlier.
    constexpr std::size_t depth = 4000;
    Json document = Json::array();
    // Starts at 1 because the empty array already is one level; 3999 wraps make 4000.
    for (std::size_t level = 1; level < depth; ++level) {
        Json outer = Json::array();
        // Moved, not copied: a copy would walk the whole nest built so far at every level.
        outer.push_back(std::move(document));
        document = std::move(outer);
    }
    const auto text = render_settings_text(document);
    ASSERT_TRUE(text);
    // The innermost array is empty and written "[]" on its own line.
    const std::string innermost = "\n" + std::string(2 * (depth - 1), ' ') + "[]\n";
    // Each of the 3999 arrays around it indents by two spaces, so the innermost line starts with
    // 7998 of them.
    EXPECT_NE(text->find(innermost), std::string::npos);
    EXPECT_TRUE(text->starts_with("[\n  [\n    [\n"));
    EXPECT_TRUE(text->ends_with("\n    ]\n  ]\n]"));
}

TEST(SettingsText, NumberLiteralsAreWrittenAsReadAndNothingElseIs) {
    // Each lies outside what the library's number types hold, and its spelling has to survive,
    // including the capital E and the plus sign of -1E+400.
    for (const std::string literal :
         {"18446744073709551616", "-9223372036854775809", "1e400", "-1E+400", "1e-400"}) {
        const auto value = tamber::number_literal(literal);
        ASSERT_TRUE(value) << literal;
        EXPECT_EQ(tamber::number_literal_text(*value), literal);
        EXPECT_EQ(render(object_with("n", *value)), "{\n  \"n\": " + literal + "\n}");
    }
    // Only a number in JSON's grammar may travel as a literal: the writer
    // copies it into the text.
    for (const std::string text : {"", "1 ", "+1", "01", "1.", ".5", "1e", "0x10", "1,2", "nan",
                                   "Infinity", "\"1\"", "1]"}) {
        EXPECT_FALSE(tamber::number_literal(text)) << text;
        // Builds by hand the tagged value that number_literal has just refused to make, so the
        // writer has to check the bytes itself. Copied unchecked, 1] would put a stray bracket
        // into the document.
        const Json forged = Json::binary(Json::binary_t::container_type(text.begin(), text.end()),
                                         tamber::number_literal_subtype);
        EXPECT_FALSE(render_settings_text(object_with("n", forged))) << text;
    }
}

// One text and whether it parses on its own. The text is a std::string because some cases contain
// NUL bytes.
struct ParseCase {
    const char* name;
    std::string text;
    bool parses;
};

// GoogleTest finds this by argument-dependent lookup and shows the short name in place of the
// object's bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

// Carries only the parameter. The instantiated suite is named Texts/SettingsTextParse, so the
// plain tests further down can use the bare name without mixing fixtures in one suite.
class SettingsTextParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SettingsTextParse, AcceptsExactlyOneJsonValueInUtf8) {
    const auto& c = GetParam();
    EXPECT_EQ(parse_settings_text(c.text).has_value(), c.parses);
}

// The load checks the members around "sync" without building them; it must
// accept and refuse exactly what the full reader does.
TEST_P(SettingsTextParse, SyncMemberReaderChecksTheRestByTheSameRules) {
    const auto& c = GetParam();
    // Puts the text after "sync", before it and in its place, so that it is met both as a member
    // passed over and as the one that is built.
    for (const std::string& document :
         {"{\"sync\": {}, \"x\": " + c.text + "}", "{\"x\": " + c.text + ", \"sync\": {}}",
          "{\"sync\": " + c.text + "}"}) {
        const auto full = parse_settings_text(document);
        const auto sync = tamber::parse_sync_member(document);
        // The expectation comes from the full reader and not from c.parses, because the enclosing
        // object adds a level: the 512 brackets of nested_at_limit end up 513 deep here.
        ASSERT_EQ(sync.has_value(), full.has_value()) << document;
        if (full) {
            // All three documents have a "sync" member, so the subscript finds it and adds
            // nothing.
            EXPECT_EQ(*sync, (*full)["sync"]);
        }
    }
}

// Cases with a NUL pass an explicit length, since a bare literal would be cut at the first NUL and
// test a different text. No name generator is given, so test names carry the position in this
// list, and inserting a case renumbers those after it.
INSTANTIATE_TEST_SUITE_P(
    Texts, SettingsTextParse,
    ::testing::Values(
        ParseCase{"empty", "", false}, ParseCase{"only_white_space", " \n\t ", false},
        ParseCase{"object", "{}", true}, ParseCase{"white_space_around", " \r\n{}\n\t ", true},
        ParseCase{"scalar", "3", true}, ParseCase{"array", "[1,\"x\"]", true},
        ParseCase{"byte_order_mark", "\xEF\xBB\xBF{}", false},
        ParseCase{"byte_order_mark_after_space", " \xEF\xBB\xBF{}", false},
        ParseCase{"text_after_value", "{} x", false}, ParseCase{"second_value", "{}{}", false},
        ParseCase{"nul_after_value", std::string("{}\0", 3), false},
        ParseCase{"nul_then_text", std::string("{}\0 x y", 6), false},
        ParseCase{"nul_inside_value", std::string("[1,\0 2]", 7), false},
        ParseCase{"comment", "{} // note", false}, ParseCase{"trailing_comma", "[1,]", false},
        ParseCase{"single_quotes", "{'a':1}", false}, ParseCase{"nan", "NaN", false},
        // Beyond what a double holds, yet JSON numbers.
        ParseCase{"number_overflow", "1e400", true},
        ParseCase{"number_underflow", "[-1e-400]", true},
        ParseCase{"integer_beyond_64_bits", "123456789012345678901234567890", true},
        ParseCase{"leading_zero", "01", false}, ParseCase{"lone_minus", "[-]", false},
        ParseCase{"plus_sign", "+1", false}, ParseCase{"bare_fraction", "[.5]", false},
        ParseCase{"empty_fraction", "[1.]", false}, ParseCase{"empty_exponent", "[1e+]", false},
        ParseCase{"hex_number", "0x1", false}, ParseCase{"capitalised_literal", "True", false},
        ParseCase{"cut_literal", "[nul]", false}, ParseCase{"missing_colon", "{\"a\" 1}", false},
        ParseCase{"number_key", "{1: 2}", false}, ParseCase{"unclosed_object", "{\"a\":1", false},
        ParseCase{"mismatched_close", "[1}", false}, ParseCase{"bad_escape", "[\"\\x\"]", false},
        ParseCase{"short_unicode_escape", "[\"\\u12\"]", false},
        ParseCase{"escapes", "[\"\\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u00e9\"]", true},
        ParseCase{"surrogate_pair", "[\"\\ud83d\\ude00\"]", true},
        ParseCase{"low_surrogate_alone", "[\"\\ude00\"]", false},
        ParseCase{"high_surrogate_then_text", "[\"\\ud83dx\"]", false},
        ParseCase{"nested_at_limit", std::string(512, '[') + std::string(512, ']'), true},
        ParseCase{"nested_past_limit", std::string(513, '[') + std::string(513, ']'), false},
        ParseCase{"objects_past_limit",
                  [] {
                      // Repeats a five-character opener 513 times, one more than the 512 levels
                      // accepted above. The innermost value is 1, and as many braces close the
                      // text, so depth is its only fault.
                      std::string text;
                      for (int i = 0; i < 513; ++i) {
                          text += "{\"a\":";
                      }
                      return text + "1" + std::string(513, '}');
                  }(),
                  false},
        ParseCase{"non_ascii_in_string", "{\"a\":\"\xF0\x9F\x98\x80 \xC3\xA9\"}", true},
        ParseCase{"bad_byte_in_string", "{\"a\":\"\xFF\"}", false},
        ParseCase{"bad_byte_outside_string", "{}\xFF", false},
        ParseCase{"overlong_solidus", "{\"a\":\"\xC0\xAF\"}", false},
        ParseCase{"encoded_surrogate", "{\"a\":\"\xED\xA0\x80\"}", false},
        ParseCase{"cut_sequence", "{\"a\":\"\xE2\x82\"}", false},
        ParseCase{"above_unicode", "{\"a\":\"\xF4\x90\x80\x80\"}", false},
        ParseCase{"raw_control_in_string", "{\"a\":\"\x01\"}", false},
        ParseCase{"escaped_lone_surrogate", "{\"a\":\"\\ud800\"}", false}));

// The second a replaces the value 1 but stays in front of b. The first b, which itself repeats x,
// is dropped whole when the later null takes its place.
TEST(SettingsTextParse, RepeatedKeyKeepsFirstPositionAndLastValue) {
    const auto document = parse_settings_text(
        R"({"a": 1, "b": {"x": 1, "y": 2, "x": [3]}, "c": 3, "a": {"z": true}, "b": null})");
    ASSERT_TRUE(document);
    EXPECT_EQ(render(*document),
              "{\n  \"a\": {\n    \"z\": true\n  },\n  \"b\": null,\n  \"c\": 3\n}");
}

TEST(SettingsTextParse, RepeatedKeyRuleHoldsInLargeObjects) {
    // Large objects are indexed differently; the rule must not change.
    std::string text = "{";
    // Writes k0 to k99, each with its own number as value, and leaves a trailing comma for the
    // members added next.
    for (int i = 0; i < 100; ++i) {
        text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ",";
    }
    // Repeats the first, last and a middle key, adds one new key between the repeats, and gives k0
    // a third value.
    text += R"("k0": "first again", "k99": "last again", "k50": [50], "new": 1, "k0": "final"})";
    const auto document = parse_settings_text(text);
    ASSERT_TRUE(document);
    // The 100 keys plus "new"; the four repeats add no member.
    ASSERT_EQ(document->size(), 101U);
    std::vector<std::string> keys;
    for (const auto& [key, value] : document->items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys.front(), "k0");
    // Each key's index still equals its number, so no repeat has moved or removed a member; "new"
    // follows at index 100.
    EXPECT_EQ(keys[50], "k50");
    EXPECT_EQ(keys[99], "k99");
    EXPECT_EQ(keys.back(), "new");
    // The last of three values wins, not the second.
    EXPECT_EQ((*document)["k0"], "final");
    EXPECT_EQ((*document)["k99"], "last again");
    EXPECT_EQ((*document)["k50"], Json::array({50}));
    // A key that is not repeated keeps its value.
    EXPECT_EQ((*document)["k1"], 1);
}

}  // namespace
}  // namespace qel
