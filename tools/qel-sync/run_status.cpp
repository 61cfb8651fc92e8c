#include <chrono>
#include <optional>
#include <ostream>
#include <string>

#include <qel_sync/tamber/settings_store.hpp>

#include "arguments.hpp"
#include "commands.hpp"
#include "error_text.hpp"
#include "exit_codes.hpp"
#include "tamber/settings_json_writer.hpp"
#include "tamber/sync_settings_json.hpp"
#include "time_text.hpp"

namespace qel::cli {

namespace {

constexpr const char* kRed = "\x1b[31m";
constexpr const char* kGreen = "\x1b[32m";
constexpr const char* kYellow = "\x1b[33m";
constexpr const char* kReset = "\x1b[0m";

class Painter {
  public:
    explicit Painter(bool colour) : colour_(colour) {}
    std::string operator()(const std::string& text, const char* colour) const {
        return colour_ && colour != nullptr ? colour + text + kReset : text;
    }

  private:
    bool colour_;
};

const char* state_colour(SyncState state) {
    switch (state) {
        case SyncState::Failing:
            return kRed;
        case SyncState::Enabled:
            return kGreen;
        default:
            return nullptr;
    }
}

// A stored time with its distance from now; text that is no timestamp of
// ours is shown as it is.
std::string when(const std::string& stored, std::chrono::sys_seconds now) {
    const std::string shown = printable(stored);
    const std::optional<std::chrono::sys_seconds> parsed = parse_timestamp(stored);
    return parsed ? shown + " (" + relative_time(*parsed, now) + ")" : shown;
}

// Continuation lines of a multi-line reason line up under its first line.
std::string indented(const std::string& text, std::size_t width) {
    std::string out;
    for (const char c : text) {
        out += c;
        if (c == '\n') {
            out.append(width, ' ');
        }
    }
    return out;
}

void print_record(const SyncSettings& record, std::ostream& out, bool colour) {
    const Painter paint(colour);
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    constexpr std::size_t kLabelWidth = 22;
    const auto label = [&](const char* name) -> std::ostream& {
        const std::string text = std::string(name) + ":";
        return out << text << std::string(kLabelWidth - text.size(), ' ');
    };

    label("record") << path_for_display(settings_path()) << '\n';
    label("state") << paint(std::string(to_json_string(record.state)), state_colour(record.state))
                   << '\n';
    label("consecutive failures") << record.consecutive_failures << '\n';
    label("last failure") << (record.last_failure_ts ? when(*record.last_failure_ts, now) : "none")
                          << '\n';
    if (record.last_failure_reason) {
        label("last failure reason")
            << paint(indented(printable(*record.last_failure_reason), kLabelWidth), kRed) << '\n';
    }
    if (record.next_retry_after_ts) {
        const auto retry = parse_timestamp(*record.next_retry_after_ts);
        const bool ahead = retry && *retry > now;
        label("next retry") << paint(when(*record.next_retry_after_ts, now),
                                     ahead ? kYellow : nullptr)
                            << '\n';
    } else {
        label("next retry") << "none" << '\n';
    }
    label("recovered aborts") << record.recovered_aborts << '\n';
}

}  // namespace

int run_status(const StatusOptions& options, std::ostream& out, std::ostream& err, bool colour) {
    const SyncSettings record = load_sync_settings();
    if (options.json) {
        // The library's own writer, so the text is the file's, byte for byte.
        const std::optional<std::string> text = tamber::render_settings_text(to_json(record));
        if (!text) {
            err << "qel-sync: the record cannot be written as JSON text\n";
            return kExitFailure;
        }
        out << *text << '\n' << std::flush;
        return kExitSuccess;
    }
    print_record(record, out, colour);
    out << std::flush;
    return kExitSuccess;
}

}  // namespace qel::cli
