#pragma once

// A three-way merge of text, line by line, for the conflicts git leaves
// where two machines added lines at the same place: two appends at the end
// of a journal, two entries under one heading. git calls that a conflict,
// and a conflict copy is the wrong answer to it: both sides' lines belong in
// the file, and neither side changed a line the other wrote.
//
//   merge_added_lines   both sides' lines in the file, origin's first, where
//                       every region both sides touched is one both only
//                       added to; nothing otherwise (the caller keeps a copy)
//   merge_union         git's union driver: in every region both sides
//                       touched, this machine's lines, then origin's
//
// Lines are compared byte for byte, line ends included. Where both sides
// added the same lines (all of them, or the first or last few) they appear
// once: a line is never duplicated, nor lost. A common version without a
// final line end is still appended to: a side that only adds its line end
// and lines after it has added lines, not changed the last one. A common
// version that holds conflict markers (git's virtual base of a criss-cross
// merge, whose own bases conflicted) is read with the markers dropped and
// both sides of each of its conflicts kept, since both were in the history
// of this machine and of origin.
//
// Pure functions: no git, no I/O, any thread. The diff gives up past a
// bounded amount of work (files that differ almost everywhere), which
// merge_added_lines reports as "no merge" and merge_union as well.

#include <optional>
#include <string>
#include <string_view>

namespace qel {

// `base` is the common version, `ours` this machine's, `theirs` origin's.
std::optional<std::string> merge_added_lines(std::string_view base, std::string_view ours,
                                             std::string_view theirs);

std::optional<std::string> merge_union(std::string_view base, std::string_view ours,
                                       std::string_view theirs);

// Whether git would take `content` for binary: a NUL byte in its first
// 8,000 bytes, the test git's merge machinery makes before any text merge.
bool looks_binary(std::string_view content);

}  // namespace qel
