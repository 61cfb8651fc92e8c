#include "conflict_copy.hpp"

#include <utility>

namespace qel {

namespace {

constexpr std::size_t kHostLimit = 40;

bool is_safe(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

constexpr std::string_view kTag = ".conflict-";

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// "YYYYMMDDTHHMMSSZ", as compact_utc_stamp makes it.
bool is_stamp(std::string_view text) {
    if (text.size() != 16 || text[8] != 'T' || text[15] != 'Z') {
        return false;
    }
    for (std::size_t i = 0; i < 15; ++i) {
        if (i != 8 && !is_digit(text[i])) {
            return false;
        }
    }
    return true;
}

// Where the ".conflict-<host>-<stamp>" tag (with its "-N", if any) that
// ends `text` starts, or npos. A safe host has no '.', so only the last
// ".conflict-" can start it.
std::size_t tag_ending(std::string_view text) {
    const std::size_t start = text.rfind(kTag);
    if (start == std::string_view::npos) {
        return start;
    }
    std::string_view rest = text.substr(start + kTag.size());
    // "-N" after the stamp's 'Z'.
    std::size_t digits = 0;
    while (digits < rest.size() && is_digit(rest[rest.size() - 1 - digits])) {
        ++digits;
    }
    if (digits > 0 && digits + 2 <= rest.size() && rest[rest.size() - 1 - digits] == '-' &&
        rest[rest.size() - 2 - digits] == 'Z') {
        rest.remove_suffix(digits + 1);
    }
    if (rest.size() < 18 || !is_stamp(rest.substr(rest.size() - 16)) ||
        rest[rest.size() - 17] != '-') {
        return std::string_view::npos;
    }
    const std::string_view host = rest.substr(0, rest.size() - 17);
    for (const char c : host) {
        if (!is_safe(c)) {
            return std::string_view::npos;
        }
    }
    return start;
}

// `name` without the conflict tags a copy's name carries, however many an
// older version chained: the tag sits before the extension
// ("journal.conflict-h-<t>.md") or, for a name without one, at the end
// ("Makefile.conflict-h-<t>").
std::string without_conflict_tags(std::string name) {
    for (;;) {
        if (const std::size_t at = tag_ending(name); at != std::string::npos && at > 0) {
            name.erase(at);
            continue;
        }
        const std::size_t dot = name.rfind('.');
        if (dot == std::string::npos || dot == 0) {
            return name;
        }
        const std::size_t at = tag_ending(std::string_view(name).substr(0, dot));
        if (at == std::string::npos || at == 0) {
            return name;
        }
        name.erase(at, dot - at);
    }
}

// The host and the stamp of the tag that starts at `start` of `tagged`
// (tag_ending's answer for it).
std::pair<std::string, std::string> tag_parts(std::string_view tagged, std::size_t start) {
    std::string_view rest = tagged.substr(start + kTag.size());
    std::size_t digits = 0;
    while (digits < rest.size() && is_digit(rest[rest.size() - 1 - digits])) {
        ++digits;
    }
    if (digits > 0 && digits + 2 <= rest.size() && rest[rest.size() - 1 - digits] == '-' &&
        rest[rest.size() - 2 - digits] == 'Z') {
        rest.remove_suffix(digits + 1);
    }
    return {std::string(rest.substr(0, rest.size() - 17)),
            std::string(rest.substr(rest.size() - 16))};
}

}  // namespace

std::optional<ConflictCopyName> read_conflict_copy_path(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view dir = slash == std::string_view::npos ? "" : path.substr(0, slash + 1);
    const std::string_view name = path.substr(dir.size());
    std::pair<std::string, std::string> parts;
    if (const std::size_t at = tag_ending(name); at != std::string_view::npos && at > 0) {
        parts = tag_parts(name, at);
    } else {
        const std::size_t dot = name.rfind('.');
        if (dot == std::string_view::npos || dot == 0) {
            return std::nullopt;
        }
        const std::string_view stem = name.substr(0, dot);
        const std::size_t stem_at = tag_ending(stem);
        if (stem_at == std::string_view::npos || stem_at == 0) {
            return std::nullopt;
        }
        parts = tag_parts(stem, stem_at);
    }
    return ConflictCopyName{std::string(dir) + without_conflict_tags(std::string(name)),
                            std::move(parts.first), std::move(parts.second)};
}

std::string file_name_safe_host(std::string_view host) {
    std::string safe;
    bool gap = false;
    for (const char c : host) {
        if (!is_safe(c)) {
            gap = true;
            continue;
        }
        if (gap && !safe.empty()) {
            safe += '-';
        }
        gap = false;
        safe += c;
    }
    if (safe.size() > kHostLimit) {
        safe.resize(kHostLimit);
    }
    while (!safe.empty() && safe.back() == '-') {
        safe.pop_back();
    }
    while (!safe.empty() && safe.front() == '-') {
        safe.erase(safe.begin());
    }
    return safe.empty() ? "unknown" : safe;
}

std::string compact_utc_stamp(std::string_view rfc3339) {
    std::string stamp;
    for (const char c : rfc3339) {
        if (c != '-' && c != ':') {
            stamp += c;
        }
    }
    return stamp;
}

std::string conflict_copy_path(std::string_view path, std::string_view safe_host,
                               std::string_view stamp,
                               const std::function<bool(std::string_view)>& taken) {
    const std::size_t slash = path.rfind('/');
    const std::string_view dir = slash == std::string_view::npos ? "" : path.substr(0, slash + 1);
    // A copy of a copy carries one tag, the new one: a chain of them would
    // grow the name by one tag per conflict and say nothing the newest
    // does not.
    const std::string whole_name = without_conflict_tags(std::string(path.substr(dir.size())));
    const std::string_view name = whole_name;
    // A leading dot starts a hidden name, not an extension: ".bashrc" has
    // none, ".notes.md" has ".md".
    const std::size_t dot = name.rfind('.');
    const bool has_extension = dot != std::string_view::npos && dot != 0;
    const std::string_view stem = has_extension ? name.substr(0, dot) : name;
    const std::string_view extension = has_extension ? name.substr(dot) : "";
    const std::string base = std::string(dir) + std::string(stem) + ".conflict-" +
                             std::string(safe_host) + "-" + std::string(stamp);
    std::string candidate = base + std::string(extension);
    for (int n = 2; taken(candidate); ++n) {
        candidate = base + "-" + std::to_string(n) + std::string(extension);
    }
    return candidate;
}

}  // namespace qel
