#pragma once

// A path as part of a systemd unit name, by the rule of systemd.unit(5),
// "String Escaping for Inclusion in Unit Names" (what `systemd-escape
// --path` prints): the path made simple (duplicate and trailing slashes
// dropped, the leading one too), each "/" turned into "-", ASCII letters,
// digits, ":", "_" and "." kept (a "." that starts the name excepted), and
// every other byte written "\xNN" in lower-case hex; the root is "-".
// `qel-sync@<that>.service` is then the instance whose %f is the path.
//
// Pure text, the same on every platform (on Windows the caller passes the
// path with "/" separators). The path must be absolute and hold no "." or
// ".." component, as systemd-escape --path requires; the caller makes it so.

#include <string>
#include <string_view>

namespace qel::cli {

std::string escaped_unit_path(std::string_view absolute_path);

// The escaped path as a Windows file and Task Scheduler name: its "\"
// (a folder to both) and ":" (no file name may hold it; the drive's "C:"
// gives one) become "_". Two paths that differ only there ("a-b" and the
// literal "a_x2db") would meet; no other pair does.
std::string windows_safe_name(std::string_view escaped_path);

}  // namespace qel::cli
