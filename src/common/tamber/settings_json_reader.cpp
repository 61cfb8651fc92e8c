/*
 * Parses JSON text strictly into an ordered_json tree, or only checks it. A single cursor moves
 * forward through the text; each parsing step leaves it behind what was read, and a false result
 * ends the parse. parse_settings_text builds the whole document, while parse_sync_member walks the
 * top-level object, builds only "sync" and checks the rest. Both ways keep open containers on an
 * explicit stack and share one depth limit. Integers outside 64 bits and reals that would overflow
 * or vanish travel as tagged binary values that hold their text, which number_literal_text takes
 * out again.
 */
#include "settings_json_reader.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include <qel_sync/text/utf8.hpp>

namespace qel::tamber {

namespace {

using Json = nlohmann::ordered_json;
using Members = Json::object_t::Container;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Bytes that end a run of plain string content.
constexpr auto string_stop = [] {
    // Everything left false, 0x7F included, is copied in bulk. The marked bytes each need a
    // decision: a quote ends the string, a backslash starts an escape, a control character is
    // refused and a byte from 0x80 up needs a UTF-8 check.
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c) {
        table[c] = true;
    }
    table['"'] = true;
    table['\\'] = true;
    for (int c = 0x80; c < 0x100; ++c) {
        table[c] = true;
    }
    return table;
}();

// A number's text split at its parts; the grammar has been checked.
struct NumberText {
    // A view into the parsed text, valid only as long as that text is.
    std::string_view text;
    bool integral = true;        // no fraction, no exponent
    bool nonzero_digit = false;  // a digit other than 0 before the exponent
};

// JSON has no binary type, so a parsed document holds a binary value only where this function made
// one; the subtype tells it from binary values built elsewhere.
Json literal(std::string_view text) {
    return Json::binary(Json::binary_t::container_type(text.begin(), text.end()),
                        number_literal_subtype);
}

Json number_value(const NumberText& number) {
    const char* first = number.text.data();
    const char* last = first + number.text.size();
    if (number.integral) {
        // from_chars accepts no minus sign for an unsigned type, so the sign picks the type and
        // other integers get the full unsigned range. 18446744073709551615 becomes a number;
        // 18446744073709551616 is out of range and stays a literal.
        if (*first == '-') {
            std::int64_t value = 0;
            const auto result = std::from_chars(first, last, value);
            if (result.ec == std::errc{} && result.ptr == last) {
                return Json(value);
            }
        } else {
            std::uint64_t value = 0;
            const auto result = std::from_chars(first, last, value);
            if (result.ec == std::errc{} && result.ptr == last) {
                return Json(value);
            }
        }
        return literal(number.text);
    }
    // Where from_chars leaves its argument alone on an out-of-range result, this 0 makes both
    // tests below fail, so 1e400 and 1e-400 are kept as text. 0e5 passes the first test, since its
    // mantissa has no digit but 0.
    double value = 0;
    const auto result = std::from_chars(first, last, value);
    // A finite double that is zero only when the text is: anything else
    // (overflow to infinity, underflow to zero) would change the value.
    if (result.ec == std::errc{} && result.ptr == last && std::isfinite(value) &&
        (value != 0 || !number.nonzero_digit)) {
        return Json(value);
    }
    // Subnormal results are reported as out of range by some libraries,
    // though they are doubles like any other.
    if (result.ec == std::errc::result_out_of_range && result.ptr == last && std::isfinite(value) &&
        value != 0) {
        return Json(value);
    }
    return literal(number.text);
}

// An index of an object's keys, made once the object is large enough for a
// linear search to hurt.
using KeyIndex = std::unordered_map<std::string, std::size_t>;
// Placing the sixteenth distinct member builds the index, so a key is compared one by one with at
// most 15 others.
constexpr std::size_t index_threshold = 16;

// One open container of build_value. An array uses only elements; an object uses the other fields,
// and its key waits here while the value, with all its nested containers, is built in frames
// above.
struct Frame {
    bool is_object = false;
    std::vector<std::pair<std::string, Json>> members;
    std::unique_ptr<KeyIndex> index;
    Json::array_t elements;
    // Where the value after the last key goes: an existing member's
    // position when the key repeats, else a new member.
    std::size_t slot = 0;
    // Decided by read_key for each key; slot has a meaning only while this is true.
    bool repeated = false;
    std::string key;
};

// Refers to the text without owning it, so the text must outlive the parser. After a failed step
// the cursor may stand anywhere, and parsing cannot go on from there.
class Parser {
  public:
    explicit Parser(std::string_view text)
        : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()) {}

    void skip_space() {
        // Only these four bytes are JSON white space; a form feed or a byte order mark is refused
        // by whatever reads next.
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) {
            ++p_;
        }
    }

    bool at_end() const { return p_ == end_; }

    // Moves only on a match, so callers can try one character after another; the end of the text
    // counts as a mismatch.
    bool consume(char c) {
        if (p_ != end_ && *p_ == static_cast<unsigned char>(c)) {
            ++p_;
            return true;
        }
        return false;
    }

    bool peek(char c) const { return p_ != end_ && *p_ == static_cast<unsigned char>(c); }

    // Reads a string after its opening quote; decodes it into `out` when
    // given, else only checks it.
    bool string(std::string* out) {
        // Each round copies one plain run and then handles the byte that stopped it. For a\nb" the
        // rounds append "a" and the decoded newline, then "b", and return at the quote.
        for (;;) {
            const unsigned char* run = p_;
            while (p_ != end_ && !string_stop[*p_]) {
                ++p_;
            }
            if (out != nullptr) {
                out->append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
            }
            if (p_ == end_) {
                return false;
            }
            const unsigned char c = *p_;
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c >= 0x80) {
                // A length of 0 refuses the whole text; otherwise the sequence is copied unsplit
                // and skipped, so the next run starts at a character boundary.
                const std::size_t length = well_formed_sequence_length(p_, end_);
                if (length == 0) {
                    return false;
                }
                if (out != nullptr) {
                    out->append(reinterpret_cast<const char*>(p_), length);
                }
                p_ += length;
                continue;
            }
            // A raw tab or line break inside a string is an error; it has to be written as an
            // escape. Past this test only the backslash is left.
            if (c < 0x20) {
                return false;
            }
            ++p_;  // the backslash
            if (!escape(out)) {
                return false;
            }
        }
    }

    // Reads a value. When `out` is given the value is built into it,
    // otherwise only checked. `depth` is the nesting level of the
    // containers around the value.
    bool value(Json* out, std::size_t depth) {
        if (out == nullptr) {
            return skip_value(depth);
        }
        return build_value(*out, depth);
    }

    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    bool number(NumberText& number) {
        const unsigned char* start = p_;
        consume('-');
        if (p_ == end_) {
            return false;
        }
        // A leading 0 stands alone. Of 012 only the 0 is read, and the caller then meets 1 where a
        // comma, a closing bracket or the end is due.
        if (*p_ == '0') {
            ++p_;
        } else if (!digits()) {
            return false;
        }
        if (consume('.')) {
            number.integral = false;
            if (!digits()) {
                return false;
            }
        }
        // The exponent is left out of the digit search below because it cannot make a zero
        // nonzero: the 5 in 0e5 must not count.
        const unsigned char* mantissa_end = p_;
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            number.integral = false;
            if (!consume('+')) {
                consume('-');
            }
            if (!digits()) {
                return false;
            }
        }
        for (const unsigned char* q = start; q != mantissa_end; ++q) {
            if (*q >= '1' && *q <= '9') {
                number.nonzero_digit = true;
                break;
            }
        }
        number.text = std::string_view(reinterpret_cast<const char*>(start),
                                       static_cast<std::size_t>(p_ - start));
        return true;
    }

  private:
    bool hex4(std::uint32_t& code) {
        // Checked once for all four digits, so the loop can read without testing for the end.
        if (end_ - p_ < 4) {
            return false;
        }
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const unsigned char c = *p_++;
            // Each digit adds four low bits: 00e9 gives 0, 0, 0xE and then 0xE9.
            code <<= 4;
            if (c >= '0' && c <= '9') {
                code |= c - '0';
            } else if (c >= 'a' && c <= 'f') {
                code |= c - 'a' + 10;
            } else if (c >= 'A' && c <= 'F') {
                code |= c - 'A' + 10;
            } else {
                return false;
            }
        }
        return true;
    }

    // Starts at the character after the backslash. With a null `out` the escape gets the same
    // checks but nothing is stored.
    bool escape(std::string* out) {
        if (p_ == end_) {
            return false;
        }
        char decoded;
        switch (*p_++) {
            case '"':
                decoded = '"';
                break;
            case '\\':
                decoded = '\\';
                break;
            case '/':
                decoded = '/';
                break;
            case 'b':
                decoded = '\b';
                break;
            case 'f':
                decoded = '\f';
                break;
            case 'n':
                decoded = '\n';
                break;
            case 'r':
                decoded = '\r';
                break;
            case 't':
                decoded = '\t';
                break;
            case 'u': {
                std::uint32_t code = 0;
                if (!hex4(code)) {
                    return false;
                }
                if (code >= 0xDC00 && code <= 0xDFFF) {
                    return false;  // a low surrogate with no high one before it
                }
                if (code >= 0xD800 && code <= 0xDBFF) {
                    std::uint32_t low = 0;
                    if (!consume('\\') || !consume('u') || !hex4(low) || low < 0xDC00 ||
                        low > 0xDFFF) {
                        return false;
                    }
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                // This case returns by itself because a code point can take several bytes, while
                // `decoded` holds one.
                if (out != nullptr) {
                    append_utf8(*out, code);
                }
                return true;
            }
            default:
                return false;
        }
        if (out != nullptr) {
            *out += decoded;
        }
        return true;
    }

    bool word(std::string_view rest) {
        // The length is compared first so that the view never reaches past the end. What follows
        // the word is left to the caller: truex passes here and fails at the x.
        if (static_cast<std::size_t>(end_ - p_) < rest.size() ||
            std::string_view(reinterpret_cast<const char*>(p_), rest.size()) != rest) {
            return false;
        }
        p_ += rest.size();
        return true;
    }

    // Needs at least one digit, which is what refuses "1." and "1e".
    bool digits() {
        if (p_ == end_ || !is_digit(static_cast<char>(*p_))) {
            return false;
        }
        while (p_ != end_ && is_digit(static_cast<char>(*p_))) {
            ++p_;
        }
        return true;
    }

    // A scalar at the current position; `out` may be null.
    bool scalar(Json* out) {
        if (p_ == end_) {
            return false;
        }
        switch (*p_) {
            case '"': {
                ++p_;
                if (out == nullptr) {
                    return string(nullptr);
                }
                std::string text;
                if (!string(&text)) {
                    return false;
                }
                *out = std::move(text);
                return true;
            }
            case 't':
                if (!word("true")) {
                    return false;
                }
                if (out != nullptr) {
                    *out = true;
                }
                return true;
            case 'f':
                if (!word("false")) {
                    return false;
                }
                if (out != nullptr) {
                    *out = false;
                }
                return true;
            case 'n':
                if (!word("null")) {
                    return false;
                }
                if (out != nullptr) {
                    *out = nullptr;
                }
                return true;
            default: {
                // Whatever starts no other value is tried as a number. This also refuses the
                // trailing comma in [1,], since ] is no number.
                NumberText text;
                if (!number(text)) {
                    return false;
                }
                if (out != nullptr) {
                    *out = number_value(text);
                }
                return true;
            }
        }
    }

    // Checks a value without building anything: only the kind of each open
    // container is remembered.
    bool skip_value(std::size_t depth) {
        std::vector<bool> open;  // true for an object
        for (;;) {
            skip_space();
            if (peek('{') || peek('[')) {
                const bool object = *p_ == '{';
                ++p_;
                // Tested before the push, so max_settings_depth containers may be open at once,
                // those counted in `depth` included, and one more fails.
                if (depth + open.size() >= max_settings_depth) {
                    return false;
                }
                open.push_back(object);
                skip_space();
                // An empty container is already a complete value and goes on to the loop below.
                // Otherwise an object's first key is read here, so that the outer loop always
                // starts at a value.
                if (consume(object ? '}' : ']')) {
                    open.pop_back();
                } else {
                    if (object && !skip_key()) {
                        return false;
                    }
                    continue;
                }
            } else if (!scalar(nullptr)) {
                return false;
            }
            // A value is complete: go on in the container around it.
            for (;;) {
                // One value can complete several containers. After the 1 in [[1]] two rounds take
                // the two brackets, and the third finds nothing open and returns.
                if (open.empty()) {
                    return true;
                }
                skip_space();
                const bool object = open.back();
                if (consume(',')) {
                    if (object) {
                        skip_space();
                        if (!skip_key()) {
                            return false;
                        }
                    }
                    break;
                }
                if (!consume(object ? '}' : ']')) {
                    return false;
                }
                open.pop_back();
            }
        }
    }

    // `"key" :` with white space before the colon.
    bool skip_key() {
        if (!consume('"') || !string(nullptr)) {
            return false;
        }
        skip_space();
        return consume(':');
    }

    // Settles where the coming value will go before that value is read; place relies on it, so the
    // members must not change in between.
    bool read_key(Frame& frame) {
        frame.key.clear();
        if (!consume('"') || !string(&frame.key)) {
            return false;
        }
        skip_space();
        if (!consume(':')) {
            return false;
        }
        frame.repeated = false;
        if (frame.index) {
            const auto found = frame.index->find(frame.key);
            if (found != frame.index->end()) {
                frame.repeated = true;
                frame.slot = found->second;
            }
        } else {
            for (std::size_t i = 0; i < frame.members.size(); ++i) {
                if (frame.members[i].first == frame.key) {
                    frame.repeated = true;
                    frame.slot = i;
                    break;
                }
            }
        }
        return true;
    }

    static void place(Frame& frame, Json&& value) {
        if (!frame.is_object) {
            frame.elements.push_back(std::move(value));
            return;
        }
        if (frame.repeated) {
            // The last value wins but the first position stays: {"a":1,"b":2,"a":3} becomes a = 3,
            // b = 2.
            frame.members[frame.slot].second = std::move(value);
            return;
        }
        // Has to come before the key is moved away and while the size is still the new member's
        // position.
        if (frame.index) {
            frame.index->emplace(frame.key, frame.members.size());
        }
        frame.members.emplace_back(std::move(frame.key), std::move(value));
        // Happens once per object. The index holds its own copies of the keys, and its positions
        // stay right because members are only ever appended.
        if (!frame.index && frame.members.size() >= index_threshold) {
            frame.index = std::make_unique<KeyIndex>();
            frame.index->reserve(frame.members.size() * 2);
            for (std::size_t i = 0; i < frame.members.size(); ++i) {
                frame.index->emplace(frame.members[i].first, i);
            }
        }
    }

    // The finished container of a frame. Members move into the ordered map
    // one by one: the map's pairs have const keys, so letting the map grow
    // would copy every value below it.
    static Json finish(Frame& frame) {
        if (!frame.is_object) {
            return Json(std::move(frame.elements));
        }
        Json object(Json::value_t::object);
        // Appending to the underlying vector passes by the ordered map's own search for an equal
        // key, which would be linear for each member. That is allowed only because read_key and
        // place have kept the keys distinct.
        auto& members = static_cast<Members&>(object.get_ref<Json::object_t&>());
        // Reserving the final size is what keeps the vector from growing during the loop.
        members.reserve(frame.members.size());
        for (auto& [key, value] : frame.members) {
            members.emplace_back(std::move(key), std::move(value));
        }
        return object;
    }

    // Builds a value with an explicit stack: nesting costs heap, not call
    // frames.
    bool build_value(Json& out, std::size_t depth) {
        std::vector<Frame> stack;
        // Carries each completed value from scalar or finish to the frame around it, and at last
        // to `out`, which stays untouched when the parse fails.
        Json done;
        for (;;) {
            skip_space();
            if (peek('{') || peek('[')) {
                const bool object = *p_ == '{';
                ++p_;
                // The same limit as in skip_value, so nesting is judged alike whether a value is
                // built or only checked.
                if (depth + stack.size() >= max_settings_depth) {
                    return false;
                }
                stack.emplace_back();
                stack.back().is_object = object;
                skip_space();
                if (consume(object ? '}' : ']')) {
                    done = finish(stack.back());
                    stack.pop_back();
                } else {
                    if (object && !read_key(stack.back())) {
                        return false;
                    }
                    continue;
                }
            } else if (!scalar(&done)) {
                return false;
            }
            for (;;) {
                if (stack.empty()) {
                    out = std::move(done);
                    return true;
                }
                // This reference holds only until the stack changes; each path below leaves the
                // round before another push or right after the pop.
                Frame& frame = stack.back();
                // Must precede read_key, which overwrites the key and slot this value belongs to.
                place(frame, std::move(done));
                skip_space();
                if (consume(',')) {
                    if (frame.is_object) {
                        skip_space();
                        if (!read_key(frame)) {
                            return false;
                        }
                    }
                    break;
                }
                if (!consume(frame.is_object ? '}' : ']')) {
                    return false;
                }
                // The closed container becomes the next completed value, which the following round
                // places in its parent or returns.
                done = finish(frame);
                stack.pop_back();
            }
        }
    }

    // Unsigned bytes keep values from 0x80 up positive, as the lookup in string_stop and the range
    // tests need.
    const unsigned char* p_;
    const unsigned char* end_;
};

}  // namespace

std::optional<Json> parse_settings_text(std::string_view text) {
    Parser parser(text);
    Json document;
    // Any kind of value may stand at the top. The text null gives a Json null, which differs from
    // the nullopt of a failed parse.
    if (!parser.value(&document, 0)) {
        return std::nullopt;
    }
    parser.skip_space();
    // Only white space may follow the value: {} x is refused as a whole.
    if (!parser.at_end()) {
        return std::nullopt;
    }
    return document;
}

// Returns nullopt both for malformed text and for a valid object without "sync"; the result does
// not tell which. Values of other members are checked without being built.
std::optional<Json> parse_sync_member(std::string_view text) {
    Parser parser(text);
    parser.skip_space();
    if (!parser.consume('{')) {
        // Valid or not, a text whose value is no object holds no member.
        return std::nullopt;
    }
    std::optional<Json> sync;
    parser.skip_space();
    if (!parser.consume('}')) {
        std::string key;
        for (;;) {
            key.clear();
            if (!parser.consume('"') || !parser.string(&key)) {
                return std::nullopt;
            }
            parser.skip_space();
            if (!parser.consume(':')) {
                return std::nullopt;
            }
            // The key has been decoded, so a spelling with escapes matches as well.
            if (key == "sync") {
                // A repeated "sync" keeps the last value, as in the full
                // document.
                sync.emplace();
                // Depth 1 counts the outer object, which was opened here and not by value(), so
                // the limit falls where it does for the full document.
                if (!parser.value(&*sync, 1)) {
                    return std::nullopt;
                }
            } else if (!parser.value(nullptr, 1)) {
                return std::nullopt;
            }
            parser.skip_space();
            if (parser.consume('}')) {
                break;
            }
            if (!parser.consume(',')) {
                return std::nullopt;
            }
            // The next round insists on a quote, so a comma before the closing brace is refused.
            parser.skip_space();
        }
    }
    parser.skip_space();
    // A "sync" already found is still dropped when the text goes wrong later on.
    if (!parser.at_end()) {
        return std::nullopt;
    }
    return sync;
}

bool is_json_number(std::string_view text) {
    Parser parser(text);
    NumberText number;
    // No white space is skipped, so " 1" and "1 " are no numbers here, and at_end refuses 012 and
    // 1x.
    return parser.number(number) && parser.at_end();
}

std::optional<Json> number_literal(std::string_view text) {
    // Only a number may travel this way: the writer puts the literal into
    // the text as it is.
    if (!is_json_number(text)) {
        return std::nullopt;
    }
    return literal(text);
}

// The view points into the bytes of `value` and lasts only while that value is alive and
// unchanged.
std::optional<std::string_view> number_literal_text(const Json& value) {
    if (!value.is_binary()) {
        return std::nullopt;
    }
    const auto& bytes = value.get_binary();
    // A binary value with another subtype, or with none, is not taken for a number.
    if (!bytes.has_subtype() || bytes.subtype() != number_literal_subtype) {
        return std::nullopt;
    }
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace qel::tamber
