#pragma once

// The name of a conflict copy: the file that holds the local side of a path
// both this machine and origin changed, beside the file that keeps origin's
// side.
//
//   journal.md  ->  journal.conflict-laptop-20261216T034512Z.md
//   Makefile    ->  Makefile.conflict-laptop-20261216T034512Z
//   .bashrc     ->  .bashrc.conflict-laptop-20261216T034512Z
//
// The name starts with the original's stem, so that a listing sorts the copy
// beside it; keeps the extension, so that the same editor opens it; says
// what it is, from which machine and when (UTC). When the name is taken,
// "-2", "-3" ... follow the time. A conflict on a copy gets a copy with one
// tag, the new one, in place of the old (and of any "-N" after it):
//
//   journal.conflict-laptop-20261216T034512Z-2.md
//     ->  journal.conflict-desktop-20261217T081500Z.md

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qel {

// `host` reduced to what is safe in a file name on every platform: ASCII
// letters, digits, '-' and '_' kept, every other run of characters one '-',
// no '-' at either end, at most 40 characters; "unknown" when nothing is
// left.
std::string file_name_safe_host(std::string_view host);

// "YYYYMMDDTHHMMSSZ" from an RFC 3339 UTC time "YYYY-MM-DDTHH:MM:SSZ".
std::string compact_utc_stamp(std::string_view rfc3339);

// The copy's path for `path` ('/'-separated, relative to the top of the
// working copy); `taken` says whether a candidate already exists.
std::string conflict_copy_path(std::string_view path, std::string_view safe_host,
                               std::string_view stamp,
                               const std::function<bool(std::string_view)>& taken);

// What a copy's name says, read back: the path of the file it is a copy of
// (every conflict tag taken out, so an older chained name reads as the
// newest copy would be named), the host and the stamp of its last tag.
struct ConflictCopyName {
    std::string original;  // '/'-separated, in the copy's folder
    std::string host;      // as file_name_safe_host left it
    std::string stamp;     // "YYYYMMDDTHHMMSSZ"
};

// Nothing for a path whose name carries no conflict tag.
std::optional<ConflictCopyName> read_conflict_copy_path(std::string_view path);

}  // namespace qel
