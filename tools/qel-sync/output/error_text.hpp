#pragma once

#include <string>
#include <string_view>

#include <qel_sync/git/git_error.hpp>

namespace qel::cli {

// What went wrong, in the words a user reads: git's own message for a git
// that failed, a sentence for the other cases; never the diagnostic form of
// to_string(GitError), and of progress lines only what stayed on the
// screen. git's "hint:" lines are left out: they advise how to
// finish a rebase by hand, and the next pull aborts it anyway.
std::string plain_words(const GitError& error);

// `text` made safe to print: ill-formed UTF-8 replaced, a carriage return
// (alone or before a line feed) made a line feed, other control characters
// except tab shown as '?', so that text from git or the settings file cannot
// drive the terminal.
std::string printable(std::string_view text);

// `text` on one line: its non-empty lines trimmed and joined with " | ",
// except the commands it gives to paste ("git -C <dir> ..."), which
// pasteable_command_lines keeps for lines of their own.
std::string one_line(std::string_view text);

// The commands to paste that `text` gives, each on a line of its own
// ("  git -C <dir> ...\n"), in order; empty when it gives none.
std::string pasteable_command_lines(std::string_view text);

}  // namespace qel::cli
