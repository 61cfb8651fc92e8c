#include "conflict_copy_name.hpp"

#include <cstddef>
#include <optional>
#include <string>

namespace qel::cli {

namespace {

constexpr std::string_view kTag = ".conflict-";
constexpr std::size_t kLongestHost = 40;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_host_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_';
}

// "YYYYMMDDTHHMMSSZ" at the start of `text`.
bool starts_with_stamp(std::string_view text) {
    if (text.size() < 16 || text[8] != 'T' || text[15] != 'Z') {
        return false;
    }
    for (std::size_t i = 0; i < 15; ++i) {
        if (i != 8 && !is_digit(text[i])) {
            return false;
        }
    }
    return true;
}

// What may follow the stamp: nothing, "-N", an extension, or both; the
// length of the "-N" part when it fits.
std::optional<std::size_t> copy_ending(std::string_view rest) {
    std::size_t number = 0;
    if (!rest.empty() && rest.front() == '-') {
        number = 1;
        while (number < rest.size() && is_digit(rest[number])) {
            ++number;
        }
        if (number == 1) {
            return std::nullopt;
        }
        rest.remove_prefix(number);
    }
    if (rest.empty() || (rest.front() == '.' && rest.size() > 1)) {
        return number;
    }
    return std::nullopt;
}

// The host and stamp (and any "-N") that follow the tag at the start of
// `tail`: their length when they fit.
std::optional<std::size_t> copy_tail(std::string_view tail) {
    for (std::size_t dash = 1; dash < tail.size() && dash <= kLongestHost; ++dash) {
        if (!is_host_char(tail[dash - 1])) {
            return std::nullopt;
        }
        if (tail[dash] == '-' && starts_with_stamp(tail.substr(dash + 1))) {
            if (const auto number = copy_ending(tail.substr(dash + 17))) {
                return dash + 17 + *number;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> conflict_copy_original(std::string_view file_name) {
    for (std::size_t at = file_name.find(kTag, 1); at != std::string_view::npos;
         at = file_name.find(kTag, at + 1)) {
        if (const auto tail = copy_tail(file_name.substr(at + kTag.size()))) {
            return std::string(file_name.substr(0, at)) +
                   std::string(file_name.substr(at + kTag.size() + *tail));
        }
    }
    return std::nullopt;
}

bool is_conflict_copy_name(std::string_view file_name) {
    return conflict_copy_original(file_name).has_value();
}

}  // namespace qel::cli
