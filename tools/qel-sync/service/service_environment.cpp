#include "service/service_environment.hpp"

#include <array>

#include <qel_sync/process/process_arg.hpp>
#include <qel_sync/process/run_program.hpp>

namespace qel::cli {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The inside of $'...' with its backslash escapes read.
std::string unescaped(std::string_view text) {
    std::string value;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            value += text[i];
            continue;
        }
        const char c = text[++i];
        switch (c) {
            case 'n':
                value += '\n';
                break;
            case 't':
                value += '\t';
                break;
            case 'r':
                value += '\r';
                break;
            case 'a':
                value += '\a';
                break;
            case 'b':
                value += '\b';
                break;
            case 'f':
                value += '\f';
                break;
            case 'v':
                value += '\v';
                break;
            case 'e':
                value += '\x1b';
                break;
            case 'x': {
                int code = 0;
                int digits = 0;
                while (digits < 2 && i + 1 < text.size() && hex_digit(text[i + 1]) >= 0) {
                    code = code * 16 + hex_digit(text[++i]);
                    ++digits;
                }
                value += digits > 0 ? static_cast<char>(code) : 'x';
                break;
            }
            default:
                if (c >= '0' && c <= '7') {
                    int code = c - '0';
                    for (int digits = 1; digits < 3 && i + 1 < text.size() && text[i + 1] >= '0' &&
                                         text[i + 1] <= '7';
                         ++digits) {
                        code = code * 8 + (text[++i] - '0');
                    }
                    value += static_cast<char>(code);
                } else {
                    // \\, \' and \" stand for themselves.
                    value += c;
                }
        }
    }
    return value;
}

CapturedProgram ask(std::string_view program, std::span<const ProcessArg> args,
                    std::chrono::milliseconds limit) {
    ProgramRun run;
    run.program = program;
    run.args = args;
    run.time_limit = limit;
    return capture_program(run);
}

std::string first_line(const std::string& text) {
    const std::size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

}  // namespace

Variables parse_show_environment(std::string_view text) {
    Variables variables;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos || equals == 0) {
            continue;
        }
        std::string_view value = line.substr(equals + 1);
        const bool quoted = value.size() >= 3 && value.starts_with("$'") && value.ends_with('\'');
        variables[std::string(line.substr(0, equals))] =
            quoted ? unescaped(value.substr(2, value.size() - 3)) : std::string(value);
    }
    return variables;
}

std::vector<EnvironmentChange> changes_between(const Variables& ours, const Variables& theirs) {
    std::vector<EnvironmentChange> changes;
    for (const auto& [name, value] : ours) {
        if (!theirs.contains(name)) {
            changes.push_back({name, std::nullopt});
        }
    }
    for (const auto& [name, value] : theirs) {
        const auto mine = ours.find(name);
        if (mine == ours.end() || mine->second != value) {
            changes.push_back({name, value});
        }
    }
    return changes;
}

Result<Variables, std::string> service_manager_environment(std::chrono::milliseconds limit) {
    const std::array<ProcessArg, 2> args{"--user", "show-environment"};
    const CapturedProgram asked = ask("systemctl", args, limit);
    using Kind = ProgramOutcome::Kind;
    switch (asked.outcome.kind) {
        case Kind::NotStarted:
            return unexpected("systemctl cannot be started (" + asked.outcome.problem + ")");
        case Kind::TimedOut:
        case Kind::Stopped:
            return unexpected(std::string("systemctl --user gave no answer in time"));
        case Kind::Signalled:
        case Kind::Exited:
            break;
    }
    if (!asked.outcome.succeeded()) {
        const std::string said = first_line(asked.err);
        return unexpected("no systemd user manager answered" +
                          (said.empty() ? std::string() : " (" + said + ")"));
    }
    return parse_show_environment(asked.out);
}

std::optional<bool> user_lingers(const std::string& user, std::chrono::milliseconds limit) {
    const std::array<ProcessArg, 4> args{"show-user", user, "-p", "Linger"};
    const CapturedProgram asked = ask("loginctl", args, limit);
    if (!asked.outcome.succeeded()) {
        return std::nullopt;
    }
    const std::string line = first_line(asked.out);
    if (line == "Linger=yes") {
        return true;
    }
    if (line == "Linger=no") {
        return false;
    }
    return std::nullopt;
}

}  // namespace qel::cli
