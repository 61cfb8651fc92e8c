#include "output/error_text.hpp"

#include <type_traits>
#include <variant>

#include <qel_sync/git/git_words.hpp>
#include <qel_sync/text/utf8.hpp>

namespace qel::cli {

namespace {

// Calls `each` with every line of `text`, without its line feed.
template <class Each>
void for_each_line(std::string_view text, Each each) {
    while (true) {
        const std::size_t end = text.find('\n');
        each(text.substr(0, end));
        if (end == std::string_view::npos) {
            return;
        }
        text.remove_prefix(end + 1);
    }
}

// Of a line that git redrew with carriage returns (progress), only what
// stayed on the screen.
std::string without_progress(std::string_view text) {
    std::string kept;
    bool first = true;
    for_each_line(text, [&](std::string_view line) {
        if (!first) {
            kept += '\n';
        }
        first = false;
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (const std::size_t redrawn = line.rfind('\r'); redrawn != std::string_view::npos) {
            line.remove_prefix(redrawn + 1);
        }
        kept += line;
    });
    return kept;
}

// Only a git that is not there is a question of installing it: a system
// at its limit of processes or memory refuses a git that is there as well.
std::string spawn_failure_words(const std::error_code& error) {
    if (!error || error == std::errc::no_such_file_or_directory) {
        return "git could not be started; is it installed and on the search path?";
    }
    if (error == std::errc::permission_denied) {
        return "git could not be started: the git found on the search path may not be run "
               "(permission denied)";
    }
    const bool at_a_limit = error == std::errc::resource_unavailable_try_again ||
                            error == std::errc::not_enough_memory ||
                            error == std::errc::too_many_files_open ||
                            error == std::errc::too_many_files_open_in_system;
    return "git could not be started: " + error.message() +
           (at_a_limit ? " (the system is at its limit of processes, memory or open files; the "
                         "next attempt may succeed)"
                       : "");
}

}  // namespace

std::string plain_words(const GitError& error) {
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, SpawnFailed>) {
                return spawn_failure_words(e.os_error);
            } else if constexpr (std::is_same_v<E, Timeout>) {
                return "git did not finish within its time limit and was stopped";
            } else if constexpr (std::is_same_v<E, Nonzero>) {
                const std::string said = without_git_advice(without_progress(e.stderr_text));
                const std::string_view trimmed = trim_white_space(said);
                return trimmed.empty() ? std::string("git failed without saying why")
                                       : std::string(trimmed);
            } else {
                return "reading from git failed: " + e.code.message();
            }
        },
        error);
}

std::string printable(std::string_view text) {
    std::string shown = decode_utf8_lossy(text);
    for (std::size_t i = 0; i < shown.size(); ++i) {
        char& c = shown[i];
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\r') {
            // CR LF is a line end; a lone CR starts the line anew.
            const bool line_end = i + 1 < shown.size() && shown[i + 1] == '\n';
            c = '\n';
            if (line_end) {
                shown.erase(i + 1, 1);
            }
        } else if ((byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7f) {
            c = '?';
        }
    }
    return shown;
}

namespace {

// A command the message gives to paste ("git -C <dir> ..."): joined to the
// rest of a line it would read as part of one pipeline.
bool is_pasteable_command(std::string_view trimmed_line) {
    return trimmed_line.starts_with("git -C ");
}

}  // namespace

std::string pasteable_command_lines(std::string_view text) {
    std::string lines;
    for_each_line(text, [&](std::string_view line) {
        line = trim_white_space(line);
        if (is_pasteable_command(line)) {
            lines += "  ";
            lines += line;
            lines += '\n';
        }
    });
    return lines;
}

std::string one_line(std::string_view text) {
    std::string joined;
    for_each_line(text, [&](std::string_view line) {
        line = trim_white_space(line);
        if (line.empty() || is_pasteable_command(line)) {
            return;
        }
        if (!joined.empty()) {
            joined += " | ";
        }
        joined += line;
    });
    return joined;
}

}  // namespace qel::cli
