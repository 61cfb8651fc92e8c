#pragma once

// Windows passes a child one command-line string, which the child's C runtime
// (or CommandLineToArgvW) splits back into arguments. These functions build
// that string so that every argument arrives exactly as given. They are
// portable so that the quoting is tested on every platform; the strings hold
// UTF-16 code units even where wchar_t is wider.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <qel_sync/process/process_arg.hpp>

namespace qel {

// One argument as UTF-16: text is converted from UTF-8, a path keeps its
// native form on Windows so that a name that is not valid Unicode survives.
std::wstring argument_to_utf16(const ProcessArg& argument);

// Appends `argument` to `command_line`, quoted only when it must be: when it
// is empty or holds white space or a double quote.
void append_quoted_argument(std::wstring& command_line, std::wstring_view argument);

// Appends each argument after a single space, quoted as it must be. False
// when an argument holds a NUL character, which no command line can carry;
// `command_line` is then of no use.
bool append_arguments(std::wstring& command_line, std::span<const ProcessArg> args);

// The program name followed by each argument, separated by single spaces.
// Empty when an argument holds a NUL character, which no command line can
// carry.
std::optional<std::wstring> build_command_line(std::string_view program,
                                               std::span<const ProcessArg> args);

}  // namespace qel
