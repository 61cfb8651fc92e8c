#pragma once

// Names from outside (a directory, a branch) put into the tool's lines.
// A name may hold anything a file system or git allows: a line feed, an
// escape sequence, bytes that are no UTF-8. In a line it must neither split
// the line nor drive the terminal, and in a command the user is told to
// paste it must stay one literal word.

#include <initializer_list>
#include <string>
#include <string_view>

namespace qel::cli {

// `name` for a line of output: well-formed UTF-8 stays as it is, except
// control characters (C0, DEL, C1), which are written as \xNN of their
// bytes, as is every byte that is no UTF-8. The result holds no control
// character, so it can never split a line.
std::string shown_name(std::string_view name);

// `text` (git's own words) with every occurrence of each of `names` that
// shown_name would change replaced by its shown form: git quotes a branch
// or directory raw, so a line feed in the name would split the line even
// though the tool's own prefix shows it escaped.
std::string with_names_shown(std::string text, std::initializer_list<std::string_view> names);

// `word` as one word for a POSIX shell, literal whatever it holds: as it is
// when it has only characters no shell treats specially; else in single
// quotes (a single quote written '\''); and when it holds a control
// character or bytes that are no UTF-8, in the $'...' form with those
// bytes as \xNN, so that the command names the same directory and still
// stays on one line.
std::string shell_quoted(std::string_view word);

// `word` as one word for cmd.exe and PowerShell alike: as it is when it has
// only letters, digits and \ / . _ - : + , =; else in double quotes, which
// both shells take (single quotes are no quotes to cmd.exe). A double quote
// inside, which no Windows file name holds, is written "", the form both
// shells and the programs' argument parsing read as one literal quote.
// cmd.exe still replaces %NAME% inside double quotes when NAME is a set
// variable, and PowerShell $name and `: no quoting serves both shells
// there, so a name holding them is shown as it is, in the double quotes.
// Control characters and bytes that are no UTF-8 are written \xNN, as
// shown_name does, so that the line stays one line.
std::string windows_shell_quoted(std::string_view word);

// `word` for a command the user is told to paste into the usual shell of
// this platform: shell_quoted on POSIX, windows_shell_quoted on Windows.
std::string pasteable_quoted(std::string_view word);

}  // namespace qel::cli
