#include "line_merge.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace qel {

namespace {

// Past this many differing lines between two versions the diff stops: its
// memory grows with the square of it, and files that far apart are not two
// sets of added lines anyway.
constexpr std::size_t kMostEdits = 2000;

// A text as lines without their '\n' (a '\r' before it stays part of the
// line, so that line ends are compared byte for byte), and whether the
// last line had its '\n'.
struct Lines {
    std::vector<std::string_view> lines;
    bool final_newline = true;
};

Lines split_lines(std::string_view text) {
    Lines split;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            split.lines.push_back(text.substr(at));
            split.final_newline = false;
            break;
        }
        split.lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return split;
}

// How many characters of `marker` open `line` as a conflict marker: seven or
// more of them, then a space or the end of the line. Zero when it is none.
std::size_t marker_length(std::string_view line, char marker, bool label_allowed) {
    std::size_t n = 0;
    while (n < line.size() && line[n] == marker) {
        ++n;
    }
    if (n < 7) {
        return 0;
    }
    if (n == line.size()) {
        return n;
    }
    return label_allowed && line[n] == ' ' ? n : 0;
}

// The common version read with its own conflicts (a virtual base) settled
// as "both sides kept": marker lines and the ancestor sections of diff3
// style dropped. Unbalanced markers are no conflict of git's making: the
// text is then taken as it stands.
std::vector<std::string_view> without_conflict_markers(const std::vector<std::string_view>& lines) {
    struct Open {
        std::size_t length;
        bool in_ancestor;
    };
    std::vector<Open> open;
    std::vector<std::string_view> kept;
    kept.reserve(lines.size());
    bool found = false;
    for (const std::string_view line : lines) {
        if (const std::size_t n = marker_length(line, '<', true); n != 0) {
            open.push_back({n, false});
            found = true;
            continue;
        }
        if (!open.empty()) {
            const std::size_t n = open.back().length;
            if (marker_length(line, '|', true) == n) {
                open.back().in_ancestor = true;
                continue;
            }
            if (marker_length(line, '=', false) == n) {
                open.back().in_ancestor = false;
                continue;
            }
            if (marker_length(line, '>', true) == n) {
                open.pop_back();
                continue;
            }
        } else if (marker_length(line, '>', true) != 0) {
            return lines;
        }
        const bool dropped =
            std::any_of(open.begin(), open.end(), [](const Open& o) { return o.in_ancestor; });
        if (!dropped) {
            kept.push_back(line);
        }
    }
    if (!found || !open.empty()) {
        return lines;
    }
    return kept;
}

// A region where one side differs from the common version: base lines
// [base_begin, base_end) became side lines [side_begin, side_end).
struct Hunk {
    std::size_t base_begin, base_end, side_begin, side_end;
    bool adds_only() const { return base_begin == base_end; }
};

using Ids = std::vector<std::uint32_t>;

// The hunks that turn `a` into `b`, by Myers' O(ND) difference algorithm
// over the part between the common first and last lines; nothing when they
// differ in more than kMostEdits lines.
std::optional<std::vector<Hunk>> diff(const Ids& a, const Ids& b) {
    std::size_t prefix = 0;
    while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) {
        ++prefix;
    }
    std::size_t suffix = 0;
    while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
           a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
        ++suffix;
    }
    const auto n = static_cast<std::ptrdiff_t>(a.size() - prefix - suffix);
    const auto m = static_cast<std::ptrdiff_t>(b.size() - prefix - suffix);
    const auto at_a = [&](std::ptrdiff_t x) { return a[prefix + static_cast<std::size_t>(x)]; };
    const auto at_b = [&](std::ptrdiff_t y) { return b[prefix + static_cast<std::size_t>(y)]; };

    // trace[d][k + d]: the furthest x on diagonal k after d edits.
    std::vector<std::vector<std::ptrdiff_t>> trace;
    std::ptrdiff_t edits = -1;
    for (std::ptrdiff_t d = 0; d <= n + m; ++d) {
        if (static_cast<std::size_t>(d) > kMostEdits) {
            return std::nullopt;
        }
        std::vector<std::ptrdiff_t> furthest(static_cast<std::size_t>(2 * d + 1));
        const auto before = [&](std::ptrdiff_t k) {
            return trace.back()[static_cast<std::size_t>(k + d - 1)];
        };
        bool reached = false;
        for (std::ptrdiff_t k = -d; k <= d; k += 2) {
            std::ptrdiff_t x = 0;
            if (d == 0) {
                x = 0;
            } else if (k == -d || (k != d && before(k - 1) < before(k + 1))) {
                x = before(k + 1);
            } else {
                x = before(k - 1) + 1;
            }
            std::ptrdiff_t y = x - k;
            while (x < n && y < m && at_a(x) == at_b(y)) {
                ++x;
                ++y;
            }
            furthest[static_cast<std::size_t>(k + d)] = x;
            if (x >= n && y >= m) {
                reached = true;
            }
        }
        trace.push_back(std::move(furthest));
        if (reached) {
            edits = d;
            break;
        }
    }

    // Walk back from the end, collecting the matched runs (snakes).
    struct Run {
        std::ptrdiff_t x, y, length;
    };
    std::vector<Run> runs;
    std::ptrdiff_t x = n;
    std::ptrdiff_t y = m;
    for (std::ptrdiff_t d = edits; d > 0; --d) {
        const std::vector<std::ptrdiff_t>& previous = trace[static_cast<std::size_t>(d - 1)];
        const auto at = [&](std::ptrdiff_t k) { return previous[static_cast<std::size_t>(k + d - 1)]; };
        const std::ptrdiff_t k = x - y;
        const bool down = k == -d || (k != d && at(k - 1) < at(k + 1));
        const std::ptrdiff_t previous_k = down ? k + 1 : k - 1;
        const std::ptrdiff_t previous_x = at(previous_k);
        const std::ptrdiff_t previous_y = previous_x - previous_k;
        const std::ptrdiff_t snake_x = down ? previous_x : previous_x + 1;
        if (x > snake_x) {
            runs.push_back({snake_x, snake_x - k, x - snake_x});
        }
        x = previous_x;
        y = previous_y;
    }
    if (x > 0) {
        runs.push_back({0, 0, x});
    }
    std::reverse(runs.begin(), runs.end());
    runs.push_back({n, m, 0});

    std::vector<Hunk> hunks;
    std::ptrdiff_t done_x = 0;
    std::ptrdiff_t done_y = 0;
    for (const Run& run : runs) {
        if (run.x > done_x || run.y > done_y) {
            hunks.push_back({prefix + static_cast<std::size_t>(done_x),
                             prefix + static_cast<std::size_t>(run.x),
                             prefix + static_cast<std::size_t>(done_y),
                             prefix + static_cast<std::size_t>(run.y)});
        }
        done_x = run.x + run.length;
        done_y = run.y + run.length;
    }
    return hunks;
}

enum class Source { Base, Ours, Theirs };

struct Side {
    const Lines* text;
    const Ids* ids;
    std::vector<Hunk> hunks;
    Source source;
};

// A base position `at` that lies outside every hunk of `side` (or on its
// edge) taken to the side's own numbering.
std::size_t side_position(const Side& side, std::size_t at, bool at_end) {
    std::ptrdiff_t shift = 0;
    for (const Hunk& h : side.hunks) {
        if (at_end ? h.base_end == at : h.base_begin == at) {
            return at_end ? h.side_end : h.side_begin;
        }
        if (h.base_end > at) {
            break;
        }
        shift += static_cast<std::ptrdiff_t>(h.side_end - h.side_begin) -
                 static_cast<std::ptrdiff_t>(h.base_end - h.base_begin);
    }
    return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) + shift);
}

enum class Mode { AddedLines, Union };

class Merger {
  public:
    Merger(const Lines& base, const Lines& ours, const Lines& theirs) : base_(base) {
        std::unordered_map<std::string_view, std::uint32_t> numbers;
        const auto number = [&](const Lines& text) {
            Ids ids;
            ids.reserve(text.lines.size());
            for (const std::string_view line : text.lines) {
                ids.push_back(numbers.try_emplace(line, static_cast<std::uint32_t>(numbers.size()))
                                  .first->second);
            }
            return ids;
        };
        base_ids_ = number(base);
        ours_ids_ = number(ours);
        theirs_ids_ = number(theirs);
        ours_ = Side{&ours, &ours_ids_, {}, Source::Ours};
        theirs_ = Side{&theirs, &theirs_ids_, {}, Source::Theirs};
    }

    std::optional<std::string> merge(Mode mode) {
        auto ours_hunks = diff(base_ids_, ours_ids_);
        auto theirs_hunks = diff(base_ids_, theirs_ids_);
        if (!ours_hunks || !theirs_hunks) {
            return std::nullopt;
        }
        ours_.hunks = *std::move(ours_hunks);
        theirs_.hunks = *std::move(theirs_hunks);
        count_dropped_line_end(ours_);
        count_dropped_line_end(theirs_);

        std::size_t next_ours = 0;
        std::size_t next_theirs = 0;
        std::size_t base_done = 0;
        const auto& oh = ours_.hunks;
        const auto& th = theirs_.hunks;
        while (next_ours < oh.size() || next_theirs < th.size()) {
            // A cluster: hunks of both sides that overlap or touch, grown
            // from the earliest one; touching counts, as it does for git.
            const bool ours_first =
                next_theirs == th.size() ||
                (next_ours < oh.size() && oh[next_ours].base_begin <= th[next_theirs].base_begin);
            const Hunk& first = ours_first ? oh[next_ours] : th[next_theirs];
            const std::size_t lo = first.base_begin;
            std::size_t hi = first.base_end;
            const std::size_t ours_from = next_ours;
            const std::size_t theirs_from = next_theirs;
            bool grew = true;
            while (grew) {
                grew = false;
                if (next_ours < oh.size() && oh[next_ours].base_begin <= hi) {
                    hi = std::max(hi, oh[next_ours++].base_end);
                    grew = true;
                }
                if (next_theirs < th.size() && th[next_theirs].base_begin <= hi) {
                    hi = std::max(hi, th[next_theirs++].base_end);
                    grew = true;
                }
            }
            emit_base(base_done, lo);
            base_done = hi;
            const bool ours_touched = next_ours > ours_from;
            const bool theirs_touched = next_theirs > theirs_from;
            if (!ours_touched || !theirs_touched) {
                emit_side(ours_touched ? ours_ : theirs_, lo, hi);
                continue;
            }
            const bool only_adds =
                std::all_of(oh.begin() + static_cast<std::ptrdiff_t>(ours_from),
                            oh.begin() + static_cast<std::ptrdiff_t>(next_ours),
                            [](const Hunk& h) { return h.adds_only(); }) &&
                std::all_of(th.begin() + static_cast<std::ptrdiff_t>(theirs_from),
                            th.begin() + static_cast<std::ptrdiff_t>(next_theirs),
                            [](const Hunk& h) { return h.adds_only(); });
            if (!emit_both(lo, hi, mode, only_adds)) {
                return std::nullopt;
            }
        }
        emit_base(base_done, base_.lines.size());
        return text();
    }

  private:
    // Lines are compared without their '\n', so a side that took the line
    // end off the common version's last line shows no difference there;
    // that is a change of the line all the same, which a line added next
    // to it by the other side must not paper over.
    void count_dropped_line_end(Side& side) const {
        const Lines& text = *side.text;
        if (base_.lines.empty() || !base_.final_newline || text.lines.empty() ||
            text.final_newline) {
            return;
        }
        const std::size_t base_last = base_.lines.size() - 1;
        const std::size_t side_last = text.lines.size() - 1;
        if (!side.hunks.empty() && side.hunks.back().side_end > side_last) {
            return;  // its last line is one it wrote
        }
        if (!side.hunks.empty() && side.hunks.back().base_end == base_last &&
            side.hunks.back().side_end == side_last) {
            side.hunks.back().base_end = base_last + 1;
            side.hunks.back().side_end = side_last + 1;
            return;
        }
        side.hunks.push_back({base_last, base_last + 1, side_last, side_last + 1});
    }

    void emit(Source source, std::size_t index, std::string_view line) {
        out_.push_back(line);
        last_ = {source, index};
    }

    void emit_base(std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            emit(Source::Base, i, base_.lines[i]);
        }
    }

    void emit_side(const Side& side, std::size_t lo, std::size_t hi) {
        const std::size_t from = side_position(side, lo, false);
        const std::size_t to = side_position(side, hi, true);
        for (std::size_t i = from; i < to; ++i) {
            emit(side.source, i, side.text->lines[i]);
        }
    }

    // Both sides changed [lo, hi). The lines both wrote at the start and at
    // the end of it appear once; between them origin's lines come first
    // for added lines (the other machines have them already), this
    // machine's first under the union driver, as git orders them.
    bool emit_both(std::size_t lo, std::size_t hi, Mode mode, bool only_adds) {
        const std::size_t ob = side_position(ours_, lo, false);
        const std::size_t oe = side_position(ours_, hi, true);
        const std::size_t tb = side_position(theirs_, lo, false);
        const std::size_t te = side_position(theirs_, hi, true);
        const auto same = [&](std::size_t o, std::size_t t) { return ours_ids_[o] == theirs_ids_[t]; };
        std::size_t head = 0;
        while (ob + head < oe && tb + head < te && same(ob + head, tb + head)) {
            ++head;
        }
        std::size_t tail = 0;
        while (ob + head + tail < oe && tb + head + tail < te &&
               same(oe - 1 - tail, te - 1 - tail)) {
            ++tail;
        }
        const bool identical = ob + head + tail == oe && tb + head + tail == te;
        if (!identical && mode == Mode::AddedLines && !only_adds) {
            return false;
        }
        for (std::size_t i = 0; i < head; ++i) {
            emit(Source::Ours, ob + i, ours_.text->lines[ob + i]);
        }
        const Side& first = mode == Mode::AddedLines ? theirs_ : ours_;
        const Side& second = mode == Mode::AddedLines ? ours_ : theirs_;
        const auto middle = [&](const Side& side) {
            const std::size_t b = &side == &ours_ ? ob : tb;
            const std::size_t e = &side == &ours_ ? oe : te;
            for (std::size_t i = b + head; i < e - tail; ++i) {
                emit(side.source, i, side.text->lines[i]);
            }
        };
        middle(first);
        middle(second);
        for (std::size_t i = oe - tail; i < oe; ++i) {
            emit(Source::Ours, i, ours_.text->lines[i]);
        }
        return true;
    }

    // Whether the merged text's last line goes without a '\n': only where
    // that line ends its own version without one, in every version it
    // comes from, so that a side which added the line end keeps it.
    bool ends_without_newline() const {
        if (out_.empty()) {
            return false;
        }
        const auto ends = [](const Lines& text, std::size_t index) {
            return !text.final_newline && index + 1 == text.lines.size();
        };
        switch (last_.source) {
            case Source::Ours:
                return ends(*ours_.text, last_.index);
            case Source::Theirs:
                return ends(*theirs_.text, last_.index);
            case Source::Base:
                return ends(base_, last_.index) && !ours_.text->final_newline &&
                       !theirs_.text->final_newline;
        }
        return false;
    }

    std::string text() const {
        std::size_t size = 0;
        for (const std::string_view line : out_) {
            size += line.size() + 1;
        }
        std::string merged;
        merged.reserve(size);
        for (const std::string_view line : out_) {
            merged.append(line);
            merged.push_back('\n');
        }
        if (ends_without_newline()) {
            merged.pop_back();
        }
        return merged;
    }

    const Lines& base_;
    Ids base_ids_, ours_ids_, theirs_ids_;
    Side ours_{}, theirs_{};
    std::vector<std::string_view> out_;
    struct {
        Source source = Source::Base;
        std::size_t index = 0;
    } last_;
};

std::optional<std::string> merge_lines(std::string_view base, std::string_view ours,
                                       std::string_view theirs, Mode mode) {
    Lines base_lines = split_lines(base);
    const Lines ours_lines = split_lines(ours);
    const Lines theirs_lines = split_lines(theirs);
    std::vector<std::string_view> settled = without_conflict_markers(base_lines.lines);
    if (settled.size() != base_lines.lines.size()) {
        // Where the virtual base ended on a marker, that marker had its line
        // end; the line the settled text ends on had one too.
        const bool last_kept =
            !settled.empty() && settled.back().data() == base_lines.lines.back().data();
        base_lines.final_newline = !last_kept || base_lines.final_newline;
        base_lines.lines = std::move(settled);
    }
    Merger merger(base_lines, ours_lines, theirs_lines);
    return merger.merge(mode);
}

}  // namespace

std::optional<std::string> merge_added_lines(std::string_view base, std::string_view ours,
                                             std::string_view theirs) {
    return merge_lines(base, ours, theirs, Mode::AddedLines);
}

std::optional<std::string> merge_union(std::string_view base, std::string_view ours,
                                       std::string_view theirs) {
    return merge_lines(base, ours, theirs, Mode::Union);
}

bool looks_binary(std::string_view content) {
    return content.substr(0, 8000).find('\0') != std::string_view::npos;
}

}  // namespace qel
