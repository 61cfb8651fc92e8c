#include "conflict_text.hpp"

#include <set>
#include <vector>

namespace qel {

namespace {

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::size_t stop = end == std::string_view::npos ? text.size() : end + 1;
        lines.push_back(text.substr(at, stop - at));
        at = stop;
    }
    return lines;
}

std::string_view without_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    return line;
}

bool is_marker_line(std::string_view line) {
    return line.starts_with("<<<<<<<") || line.starts_with(">>>>>>>") || line == "=======";
}

}  // namespace

std::string file_then_copy_lines(std::string_view file, std::string_view copy) {
    std::set<std::string_view> held;
    for (const std::string_view line : lines_of(file)) {
        held.insert(without_line_end(line));
    }
    std::string merged(file);
    for (const std::string_view line : lines_of(copy)) {
        if (held.insert(without_line_end(line)).second) {
            if (!merged.empty() && merged.back() != '\n') {
                merged += '\n';
            }
            merged += line;
        }
    }
    return merged;
}

std::optional<std::string> marker_left(std::string_view text, std::string_view file,
                                       std::string_view copy) {
    std::set<std::string_view> held;
    for (const std::string_view* side : {&file, &copy}) {
        for (const std::string_view line : lines_of(*side)) {
            held.insert(without_line_end(line));
        }
    }
    for (const std::string_view line : lines_of(text)) {
        const std::string_view bare = without_line_end(line);
        if (is_marker_line(bare) && !held.contains(bare)) {
            return std::string(bare);
        }
    }
    return std::nullopt;
}

}  // namespace qel
