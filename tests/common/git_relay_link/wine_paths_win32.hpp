#pragma once

// Windows paths as the Linux side sees them. Under Wine every drive is a
// directory of the Linux file system (Z: is normally "/"), and Wine itself
// can say which; a Linux program such as git needs that name, not the
// Windows one.

#include <optional>
#include <string>
#include <string_view>

namespace qel::git_standin {

// True for an absolute Windows path with a drive: "X:\..." or "X:/..."
// (any ASCII letter), also behind the "\\?\" prefix. A drive-relative
// "X:name", a UNC path and anything else are not.
bool is_windows_drive_path(std::wstring_view text);

// The Linux path that a drive path names, in UTF-8 (what Wine's file names
// are on the Linux side); a missing file or directory, at any depth, is
// named as if it existed. Empty when Wine cannot tell (not running under
// Wine, or the drive is not mapped). A trailing separator is kept.
std::optional<std::string> linux_path_of(std::wstring_view windows_path);

// What git on the Linux side must receive for one argument or environment
// value: the Linux path for a drive path Wine can map, otherwise the text
// itself in UTF-8 (an unpaired surrogate becomes U+FFFD).
struct LinuxText {
    std::string text;
    bool is_path = false;
};
LinuxText linux_text_of(std::wstring_view text);

}  // namespace qel::git_standin
