/*
 * Turns a JSON document into indented text by walking it with a stack of open containers instead
 * of recursion. Each piece is appended to one output string: keys and string values pass a UTF-8
 * check and escaping, and numbers are formatted without regard to locale. The helpers report a
 * value that has no JSON form by returning false, and the walk then gives up the partly built text
 * and returns nullopt.
 */
#include "settings_json_writer.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <string_view>
#include <vector>

#include <qel_sync/text/utf8.hpp>

#include "settings_json_reader.hpp"

namespace qel::tamber {

namespace {

using Json = nlohmann::ordered_json;

constexpr char hex_digits[] = "0123456789abcdef";

// Escapes per byte: 0 = as is, 'u' = \u00xx, other = the letter after '\'.
constexpr auto escape_table = [] {
    // Zero-filled, so every byte not set below is copied as is, including those from 0x80 up that
    // make up multi-byte UTF-8 characters.
    std::array<char, 256> table{};
    for (int c = 0; c < 0x20; ++c) {
        table[c] = 'u';
    }
    // These five lie below 0x20 and overwrite the 'u' set by the loop, so they must come after it.
    table['\b'] = 'b';
    table['\t'] = 't';
    table['\n'] = 'n';
    table['\f'] = 'f';
    table['\r'] = 'r';
    table['"'] = '"';
    table['\\'] = '\\';
    return table;
}();

// Checks the text before appending anything, then copies unescaped stretches whole. For a"b the
// quotation mark at index 1 flushes a, adds \" and moves run_start to 2; the b goes out after the
// loop.
bool write_string(std::string& out, std::string_view text) {
    if (!is_valid_utf8(text)) {
        return false;
    }
    out += '"';
    std::size_t run_start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where char is signed, a byte such as 0xC3 would be a negative index without the cast.
        const char escape = escape_table[static_cast<unsigned char>(text[i])];
        if (escape == 0) {
            continue;
        }
        out.append(text, run_start, i - run_start);
        run_start = i + 1;
        out += '\\';
        if (escape == 'u') {
            const auto byte = static_cast<unsigned char>(text[i]);
            out += "u00";
            out += hex_digits[byte >> 4];
            out += hex_digits[byte & 0x0F];
        } else {
            out += escape;
        }
    }
    out.append(text, run_start, text.size() - run_start);
    out += '"';
    return true;
}

template <class Integer>
void write_integer(std::string& out, Integer value) {
    // The longest 64-bit value takes 20 characters, sign included, so to_chars cannot run out of
    // room and its error code needs no check.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

bool write_float(std::string& out, double value) {
    // to_chars would write inf or nan here, which JSON does not have.
    if (!std::isfinite(value)) {
        return false;
    }
    // The shortest form that reads back as the same double.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    const std::string_view digits(buffer, static_cast<std::size_t>(result.ptr - buffer));
    out += digits;
    // Keep it a floating-point number when read back: 1.0, not 1.
    if (digits.find_first_of(".e") == std::string_view::npos) {
        // Negative zero comes out as -0 and becomes -0.0, while 1e+20 already has its e and stays
        // as it is.
        out += ".0";
    }
    return true;
}

// Writes a value that opens no indented block: a scalar or an empty
// container.
bool write_leaf(std::string& out, const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            out += "null";
            return true;
        case Json::value_t::boolean:
            out += value.get_ref<const Json::boolean_t&>() ? "true" : "false";
            return true;
        case Json::value_t::number_integer:
            write_integer(out, value.get_ref<const Json::number_integer_t&>());
            return true;
        case Json::value_t::number_unsigned:
            write_integer(out, value.get_ref<const Json::number_unsigned_t&>());
            return true;
        case Json::value_t::number_float:
            return write_float(out, value.get_ref<const Json::number_float_t&>());
        case Json::value_t::string:
            return write_string(out, value.get_ref<const Json::string_t&>());
        // Callers pass only values for which opens_block is false, so this object, like the array
        // below, is empty; a filled one would lose its members here.
        case Json::value_t::object:
            out += "{}";
            return true;
        case Json::value_t::array:
            out += "[]";
            return true;
        case Json::value_t::binary:
            // A number read as its literal text is written back as that
            // text; other binary values have no JSON form.
            if (const auto literal = number_literal_text(value);
                literal && is_json_number(*literal)) {
                out += *literal;
                return true;
            }
            return false;
        case Json::value_t::discarded:
            return false;
    }
    return false;
}

bool opens_block(const Json& value) {
    return (value.is_object() || value.is_array()) && !value.empty();
}

void write_indent(std::string& out, std::size_t depth) {
    out.append(depth * 2, ' ');
}

// An open container and the index of its next element to write; once next equals the size, only
// the closing bracket is left. The pointer refers into the caller's document, which must stay
// unchanged during the walk.
struct Frame {
    const Json* container;
    std::size_t next = 0;
};

}  // namespace

std::optional<std::string> render_settings_text(const Json& document) {
    std::string out;
    if (!opens_block(document)) {
        if (!write_leaf(out, document)) {
            return std::nullopt;
        }
        return out;
    }

    std::vector<Frame> stack;
    out += document.is_object() ? '{' : '[';
    stack.push_back(Frame{&document});
    // Each turn closes the top container or writes one element of it. For {"a":[1]} the turns
    // write the key and [, then 1, then ], then }.
    while (!stack.empty()) {
        // The number of open containers: elements are indented by this level, the closing bracket
        // by one less.
        const std::size_t depth = stack.size();
        Frame& frame = stack.back();
        const Json& container = *frame.container;
        const bool is_object = container.is_object();
        const std::size_t size = container.size();
        if (frame.next == size) {
            out += '\n';
            write_indent(out, depth - 1);
            out += is_object ? '}' : ']';
            stack.pop_back();
            continue;
        }
        // The comma goes before every element but the first, so none trails the last.
        if (frame.next > 0) {
            out += ',';
        }
        out += '\n';
        write_indent(out, depth);

        const Json* element;
        if (is_object) {
            // The ordered map is a vector of members, so members are
            // reached by position.
            const auto& members = static_cast<const Json::object_t::Container&>(
                container.get_ref<const Json::object_t&>());
            const auto& member = members[frame.next];
            if (!write_string(out, member.first)) {
                return std::nullopt;
            }
            out += ": ";
            element = &member.second;
        } else {
            element = &container.get_ref<const Json::array_t&>()[frame.next];
        }
        // Must happen before the push below, which may move the stack's storage and leave `frame`
        // dangling.
        ++frame.next;

        if (opens_block(*element)) {
            out += element->is_object() ? '{' : '[';
            stack.push_back(Frame{element});  // `frame` is not used after this
        } else if (!write_leaf(out, *element)) {
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace qel::tamber
