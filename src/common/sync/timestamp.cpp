#include "timestamp.hpp"

#include <chrono>
#include <cstddef>
#include <optional>

namespace qel {

namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::sys_seconds;

// The four-digit year of the written form bounds what can be produced.
constexpr int kFirstYear = 0;
constexpr int kLastYear = 9999;

sys_seconds first_writable() {
    return sys_days{std::chrono::year{kFirstYear} / std::chrono::January / 1};
}

sys_seconds last_writable() {
    return sys_days{std::chrono::year{kLastYear} / std::chrono::December / 31} + hours{23} +
           minutes{59} + seconds{59};
}

// A cursor over the text that only accepts exactly what RFC 3339's
// date-time production allows.
class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool at_end() const { return pos_ == text_.size(); }

    std::optional<char> peek() const {
        if (at_end()) {
            return std::nullopt;
        }
        return text_[pos_];
    }

    // Exactly `count` ASCII digits as a number.
    std::optional<int> digits(std::size_t count) {
        if (text_.size() - pos_ < count) {
            return std::nullopt;
        }
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = text_[pos_ + i];
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            value = value * 10 + (c - '0');
        }
        pos_ += count;
        return value;
    }

    bool accept(char c) {
        if (peek() == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // One or more digits, whose value does not matter.
    bool skip_digits() {
        const std::size_t start = pos_;
        while (!at_end() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            ++pos_;
        }
        return pos_ > start;
    }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// The instant a RFC 3339 date-time names, with any fraction of a second
// dropped. A leap second (":60") names the first second of the next minute,
// since the system clock has no room for it; RFC 3339 only allows it as the
// last second of a UTC day.
std::optional<sys_seconds> parse_rfc3339(std::string_view text) {
    Reader in(text);
    const auto year = in.digits(4);
    if (!year || !in.accept('-')) {
        return std::nullopt;
    }
    const auto month = in.digits(2);
    if (!month || !in.accept('-')) {
        return std::nullopt;
    }
    const auto day = in.digits(2);
    if (!day || !(in.accept('T') || in.accept('t'))) {
        return std::nullopt;
    }
    const auto hour = in.digits(2);
    if (!hour || !in.accept(':')) {
        return std::nullopt;
    }
    const auto minute = in.digits(2);
    if (!minute || !in.accept(':')) {
        return std::nullopt;
    }
    const auto second = in.digits(2);
    if (!second) {
        return std::nullopt;
    }
    if (in.accept('.') && !in.skip_digits()) {
        return std::nullopt;
    }

    minutes offset{0};
    if (!(in.accept('Z') || in.accept('z'))) {
        int sign = 0;
        if (in.accept('+')) {
            sign = 1;
        } else if (in.accept('-')) {
            sign = -1;
        } else {
            return std::nullopt;
        }
        const auto offset_hours = in.digits(2);
        if (!offset_hours || !in.accept(':')) {
            return std::nullopt;
        }
        const auto offset_minutes = in.digits(2);
        if (!offset_minutes || *offset_hours > 23 || *offset_minutes > 59) {
            return std::nullopt;
        }
        offset = sign * (hours{*offset_hours} + minutes{*offset_minutes});
    }
    if (!in.at_end()) {
        return std::nullopt;
    }

    const std::chrono::year_month_day date{std::chrono::year{*year},
                                           std::chrono::month{static_cast<unsigned>(*month)},
                                           std::chrono::day{static_cast<unsigned>(*day)}};
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) {
        return std::nullopt;
    }

    const sys_seconds minute_start = sys_days{date} + hours{*hour} + minutes{*minute} - offset;
    if (*second == 60) {
        const auto time_of_day = minute_start - floor<days>(minute_start);
        if (time_of_day != hours{23} + minutes{59}) {
            return std::nullopt;
        }
    }
    return minute_start + seconds{*second};
}

void append_number(std::string& out, unsigned value, int width) {
    char buffer[8];
    for (int i = width - 1; i >= 0; --i) {
        buffer[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out.append(buffer, static_cast<std::size_t>(width));
}

// Callers keep `instant` within the four-digit years.
std::string format_rfc3339(sys_seconds instant) {
    const sys_days day = floor<days>(instant);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss<seconds> time{instant - day};

    std::string out;
    out.reserve(20);
    append_number(out, static_cast<unsigned>(static_cast<int>(date.year())), 4);
    out.push_back('-');
    append_number(out, static_cast<unsigned>(date.month()), 2);
    out.push_back('-');
    append_number(out, static_cast<unsigned>(date.day()), 2);
    out.push_back('T');
    append_number(out, static_cast<unsigned>(time.hours().count()), 2);
    out.push_back(':');
    append_number(out, static_cast<unsigned>(time.minutes().count()), 2);
    out.push_back(':');
    append_number(out, static_cast<unsigned>(time.seconds().count()), 2);
    out.push_back('Z');
    return out;
}

}  // namespace

std::string now_rfc3339() {
    // floor, not a cast: a cast truncates towards zero and would round an
    // instant before 1970 up to the next second instead of dropping its
    // fraction.
    return format_rfc3339(floor<seconds>(std::chrono::system_clock::now()));
}

std::string timestamp_after(std::string_view timestamp, std::int64_t seconds_to_add) {
    const auto start = parse_rfc3339(timestamp);
    if (!start) {
        return std::string(timestamp);
    }
    // Compare before adding: a huge delay must not overflow the clock's
    // representation. A result outside the four-digit years cannot be
    // written as a timestamp, so the text comes back unchanged, as for one
    // that does not parse.
    const auto room_after = (last_writable() - *start).count();
    const auto room_before = (first_writable() - *start).count();
    if (seconds_to_add > room_after || seconds_to_add < room_before) {
        return std::string(timestamp);
    }
    return format_rfc3339(*start + seconds{seconds_to_add});
}

}  // namespace qel
