/*
 * Turns a GitError into diagnostic text. to_string visits the variant with TextForm, and the
 * stream operators call that same visitor directly, so both routes give the same words for an
 * alternative. Git's standard error passes through quoted, which makes sure of valid UTF-8 before
 * append_quoted walks it by code point, copying printable ones and escaping the rest. No state is
 * kept between calls.
 */
#include <qel_sync/git/git_error.hpp>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <ostream>

#include <qel_sync/text/utf8.hpp>

namespace qel {
namespace {

// Both ends are inclusive; a single character has first equal to last.
struct CodePointRange {
    char32_t first;
    char32_t last;
};

// Characters that would be invisible, or would change how the rest of a
// diagnostic line looks, if written as they are: controls (C0, DEL, C1),
// space separators other than U+0020, the line and paragraph separators,
// format characters (soft hyphen, zero-width and bidirectional marks, the
// byte order mark, tags), private-use code points and noncharacters. Sorted,
// for the binary search below.
constexpr CodePointRange kNonPrintable[] = {
    {0x0000, 0x001F},   {0x007F, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},
    {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},
    {0x08E2, 0x08E2},   {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},
    {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},
    {0xD800, 0xF8FF},   {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
};

bool is_printable(char32_t c) {
    if (c >= 0x20 && c < 0x7F) {
        return true;
    }
    // The noncharacters U+nFFFE and U+nFFFF of every plane.
    if ((c & 0xFFFE) == 0xFFFE) {
        // The mask drops the plane and the lowest bit, so one comparison matches both: 0x1FFFF &
        // 0xFFFE is 0xFFFE.
        return false;
    }
    // Finds the first range that starts after c; only the range before it can contain c. For
    // 0x200B that is the one starting at 0x2028, and stepping back gives 0x2000 to 0x200F, so c is
    // not printable.
    auto it =
        std::upper_bound(std::begin(kNonPrintable), std::end(kNonPrintable), c,
                         [](char32_t value, const CodePointRange& r) { return value < r.first; });
    // Must come before the decrement, which is undefined at the first element.
    if (it == std::begin(kNonPrintable)) {
        return true;
    }
    --it;
    return c > it->last;
}

void append_hex(std::string& out, std::uint32_t value) {
    constexpr char kDigits[] = "0123456789abcdef";
    // Eight digits hold any 32-bit value at four bits each.
    char buffer[8];
    int n = 0;
    // Digits come out lowest first, so 0x1b is stored as 'b', '1' and reversed below. Testing at
    // the end makes zero give "0".
    do {
        buffer[n++] = kDigits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    while (n > 0) {
        out.push_back(buffer[--n]);
    }
}

void append_quoted(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        // Advances i past the code point, so start to i spans its original bytes.
        const char32_t c = next_code_point(text, i);
        switch (c) {
            // Keeps a literal backslash followed by n distinct from an escaped line break.
            case U'\\':
                out += "\\\\";
                break;
            case U'"':
                out += "\\\"";
                break;
            case U'\t':
                out += "\\t";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\0':
                out += "\\0";
                break;
            default:
                if (is_printable(c)) {
                    out.append(text, start, i - start);
                } else {
                    out += "\\u{";
                    append_hex(out, static_cast<std::uint32_t>(c));
                    out += '}';
                }
        }
    }
    out.push_back('"');
}

// "<category>:<value>: <message>", without the line break that some
// platforms put at the end of their messages.
std::string describe(const std::error_code& code) {
    std::string text = code.category().name();
    text += ':';
    text += std::to_string(code.value());
    std::string message = code.message();
    // A view into message, which must therefore outlive it.
    const std::string_view trimmed = trim_white_space(message);
    if (!trimmed.empty()) {
        text += ": ";
        text += trimmed;
    }
    return text;
}

// std::visit needs an overload for every alternative, so one added to GitError must be added here
// too.
struct TextForm {
    std::string operator()(const SpawnFailed&) const { return "SpawnFailed"; }
    std::string operator()(const Timeout&) const { return "Timeout"; }
    std::string operator()(const Nonzero& e) const {
        std::string out = "Nonzero { stderr: ";
        out += qel::quoted(e.stderr_text);
        out += " }";
        return out;
    }
    std::string operator()(const Io& e) const { return "Io(" + describe(e.code) + ")"; }
};

}  // namespace

std::string quoted(std::string_view text) {
    std::string out;
    // Room for the text and two quotes; escapes may grow it further.
    out.reserve(text.size() + 2);
    if (is_valid_utf8(text)) {
        append_quoted(out, text);
    } else {
        append_quoted(out, decode_utf8_lossy(text));
    }
    return out;
}

std::string to_string(const GitError& error) {
    return std::visit(TextForm{}, error);
}

std::ostream& operator<<(std::ostream& out, const SpawnFailed& error) {
    return out << TextForm{}(error);
}
std::ostream& operator<<(std::ostream& out, const Timeout& error) {
    return out << TextForm{}(error);
}
std::ostream& operator<<(std::ostream& out, const Nonzero& error) {
    return out << TextForm{}(error);
}
std::ostream& operator<<(std::ostream& out, const Io& error) {
    return out << TextForm{}(error);
}

}  // namespace qel
