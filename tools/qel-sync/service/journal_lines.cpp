#include "service/journal_lines.hpp"

#include <ostream>
#include <streambuf>
#include <string>

#include "service/service_manager_link.hpp"

namespace qel::cli {

const char* journal_priority_prefix(const std::string& line, bool error) {
    if (error) {
        return line.find("(--max-failures)") != std::string::npos ? "<3>" : "<4>";
    }
    return line.find("; conflicts: ") != std::string::npos ? "<4>" : "";
}

// Gathers each line and hands it on with its prefix.
class PrefixedLines : public std::streambuf {
  public:
    PrefixedLines(std::ostream& stream, bool error)
        : stream_(stream), target_(stream.rdbuf(this)), error_(error) {}
    ~PrefixedLines() override {
        if (!line_.empty()) {
            line_ += '\n';
            pass_line();
        }
        target_->pubsync();
        stream_.rdbuf(target_);
    }
    PrefixedLines(const PrefixedLines&) = delete;
    PrefixedLines& operator=(const PrefixedLines&) = delete;

  protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        line_ += traits_type::to_char_type(c);
        if (line_.back() == '\n') {
            pass_line();
        }
        return c;
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        for (std::streamsize i = 0; i < count; ++i) {
            overflow(traits_type::to_int_type(text[i]));
        }
        return count;
    }
    // A flush passes on whole lines only: the journal reads lines, and half
    // of one would reach it without its prefix.
    int sync() override { return target_->pubsync(); }

  private:
    void pass_line() {
        const std::string prefix = journal_priority_prefix(line_, error_);
        target_->sputn(prefix.data(), static_cast<std::streamsize>(prefix.size()));
        target_->sputn(line_.data(), static_cast<std::streamsize>(line_.size()));
        line_.clear();
    }

    std::ostream& stream_;
    std::streambuf* target_;
    const bool error_;
    std::string line_;
};

JournalLines::JournalLines(std::ostream& out, std::ostream& err) {
    if (stream_is_journal(1)) {
        out_ = std::make_unique<PrefixedLines>(out, false);
    }
    if (stream_is_journal(2)) {
        err_ = std::make_unique<PrefixedLines>(err, true);
    }
}

JournalLines::~JournalLines() = default;

}  // namespace qel::cli
