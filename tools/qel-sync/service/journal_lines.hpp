#pragma once

// Lines that carry their priority to the journal: while the object lives,
// each line written to `out` or `err` gets the "<N>" prefix of
// sd-daemon(3) when that stream is the journal's (JOURNAL_STREAM), so that
// `journalctl -p warning` finds failed rounds and conflicts. Lines on `err`
// are warnings ("<4>"), the line that ends the watch (--max-failures) an
// error ("<3>"); lines on `out` are information, the journal's own
// default, except a sync with conflicts ("<4>"). Off the journal nothing
// changes.
//
// Threads: the streams' own rule (one writer at a time).

#include <iosfwd>
#include <memory>
#include <string>

namespace qel::cli {

class PrefixedLines;

class JournalLines {
  public:
    JournalLines(std::ostream& out, std::ostream& err);
    // Writes a line left without its line feed and puts the streams back.
    ~JournalLines();
    JournalLines(const JournalLines&) = delete;
    JournalLines& operator=(const JournalLines&) = delete;

  private:
    std::unique_ptr<PrefixedLines> out_;
    std::unique_ptr<PrefixedLines> err_;
};

// The prefix of one line written to standard output (`error` false) or
// standard error; empty for the journal's default.
const char* journal_priority_prefix(const std::string& line, bool error);

}  // namespace qel::cli
