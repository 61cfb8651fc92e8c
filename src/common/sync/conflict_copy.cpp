#include "conflict_copy.hpp"

namespace qel {

namespace {

constexpr std::size_t kHostLimit = 40;

bool is_safe(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

}  // namespace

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
    const std::string_view name = path.substr(dir.size());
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
