/*
 * Turns script text into a list of steps, and converts text arguments between raw bytes and their
 * escaped, one-line form. Parsing cuts the script into lines, looks the first word of each up in a
 * constant table, and lets the argument kind found there decide how the rest is checked and
 * stored. The first bad line ends the parse with a message instead of steps. The two text
 * converters are inverses, so escaped bytes can be written after a command and come back
 * unchanged.
 */
#include "fake_git/script.hpp"

#include <array>
#include <charconv>
#include <limits>

namespace qel::fake_git {
namespace {

// Text is unescaped, while Word is stored as written and must not be empty. ExitCode is a Number
// that must also fit in 32 bits.
enum class ArgKind { None, Text, Number, ExitCode, Word };

struct CommandForm {
    std::string_view name;
    Op op;
    ArgKind arg;
};

// The size must match the rows: with fewer rows, the leftover entries would have an empty name,
// which a line starting with a space would match.
constexpr std::array<CommandForm, 18> kCommands{{
    {"stdout", Op::Stdout, ArgKind::Text},
    {"stderr", Op::Stderr, ArgKind::Text},
    {"stdout-fill", Op::StdoutFill, ArgKind::Number},
    {"stderr-fill", Op::StderrFill, ArgKind::Number},
    {"both-fill", Op::BothFill, ArgKind::Number},
    {"echo-stdin", Op::EchoStdin, ArgKind::None},
    {"sleep", Op::Sleep, ArgKind::Number},
    {"exit", Op::Exit, ArgKind::ExitCode},
    {"args-to", Op::ArgsTo, ArgKind::Word},
    {"args-append-to", Op::ArgsAppendTo, ArgKind::Word},
    {"reject-option", Op::RejectOption, ArgKind::Word},
    {"unless-arg", Op::UnlessArg, ArgKind::Word},
    {"grandchild", Op::Grandchild, ArgKind::Number},
    {"detached-grandchild", Op::DetachedGrandchild, ArgKind::Number},
    {"exec-real-git", Op::ExecRealGit, ArgKind::Word},
    {"pid-to", Op::PidTo, ArgKind::Word},
    {"list-fds", Op::ListFds, ArgKind::None},
    {"console", Op::Console, ArgKind::None},
}};

// Accepts decimal digits only. std::from_chars takes no sign or leading space for an unsigned type
// and reports overflow, and the end check refuses leftovers such as the "s" in "1s".
std::optional<std::uint64_t> parse_number(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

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

// Empty on success, otherwise what is wrong with the argument.
std::string fill_argument(Step& step, ArgKind kind, std::string_view arg, bool has_arg) {
    switch (kind) {
        case ArgKind::None:
            // Even a lone trailing space counts as an argument here, because has_arg records the
            // space and not what follows it.
            return has_arg ? "takes no argument" : "";
        // Empty text is allowed, so a bare "stdout" gives a step with no bytes.
        case ArgKind::Text: {
            std::optional<std::string> bytes = unescape_script_text(arg);
            if (!bytes) {
                return "bad escape in text";
            }
            step.text = *std::move(bytes);
            return "";
        }
        case ArgKind::Number:
        case ArgKind::ExitCode: {
            const std::optional<std::uint64_t> number = parse_number(arg);
            // 4294967295 is the largest exit code accepted; the other numbers may use all 64 bits.
            if (!number || (kind == ArgKind::ExitCode &&
                            *number > std::numeric_limits<std::uint32_t>::max())) {
                return "needs a non-negative number";
            }
            step.number = *number;
            return "";
        }
        case ArgKind::Word:
            if (arg.empty()) {
                return "needs an argument";
            }
            // Backslashes stay as they are, so a Windows path needs no escaping.
            step.text = std::string(arg);
            return "";
    }
    return "unknown argument kind";
}

}  // namespace

ParsedScript parse_script(std::string_view script) {
    ParsedScript parsed;
    std::size_t line_number = 0;
    while (!script.empty()) {
        // Counted before blank lines are skipped, so that the number in an error matches the line
        // in the script.
        ++line_number;
        const std::size_t newline = script.find('\n');
        std::string_view line = script.substr(0, newline);
        // The last line may lack a newline. npos + 1 would wrap to 0 and remove nothing, and the
        // loop would never end.
        script.remove_prefix(newline == std::string_view::npos ? script.size() : newline + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.empty()) {
            continue;
        }
        // Only the first space separates: "stdout a b" has the argument "a b", and a second space
        // in a row would belong to the argument.
        const std::size_t space = line.find(' ');
        const std::string_view name = line.substr(0, space);
        const bool has_arg = space != std::string_view::npos;
        const std::string_view arg = has_arg ? line.substr(space + 1) : std::string_view();
        const CommandForm* known = nullptr;
        for (const CommandForm& candidate : kCommands) {
            if (candidate.name == name) {
                known = &candidate;
            }
        }
        // A script with a bad line keeps none of its steps, so that no caller
        // can run the part before the mistake by overlooking the error.
        const auto reject = [line_number](std::string problem) {
            return ParsedScript{{}, "line " + std::to_string(line_number) + ": " + problem};
        };
        if (known == nullptr) {
            return reject("unknown command `" + std::string(name) + "'");
        }
        Step step;
        step.op = known->op;
        if (std::string problem = fill_argument(step, known->arg, arg, has_arg); !problem.empty()) {
            return reject(std::string(name) + " " + problem);
        }
        parsed.steps.push_back(std::move(step));
    }
    return parsed;
}

std::optional<std::string> unescape_script_text(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes += text[i];
            continue;
        }
        // Steps on to the character after the backslash; a backslash at the very end has none and
        // is refused.
        if (++i == text.size()) {
            return std::nullopt;
        }
        switch (text[i]) {
            case 'n':
                bytes += '\n';
                break;
            case 'r':
                bytes += '\r';
                break;
            case 't':
                bytes += '\t';
                break;
            case '\\':
                bytes += '\\';
                break;
            case '0':
                // Takes a single digit, so "\012" is a zero byte followed by the text "12".
                bytes += '\0';
                break;
            case 'x': {
                // Here i is at the 'x' and both digits must exist. In "\x4" i is 1 and the size is
                // 3, so 1 + 2 >= 3 refuses it.
                if (i + 2 >= text.size()) {
                    return std::nullopt;
                }
                const int high = hex_digit(text[i + 1]);
                const int low = hex_digit(text[i + 2]);
                if (high < 0 || low < 0) {
                    return std::nullopt;
                }
                bytes += static_cast<char>(high * 16 + low);
                i += 2;
                break;
            }
            default:
                return std::nullopt;
        }
    }
    return bytes;
}

// The result holds only printable ASCII, so it has no raw line end and fits on one script line.
std::string escape_script_text(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        // char may be signed; without the cast, a byte such as 0xE9 could be negative and index
        // outside kHex below.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\n':
                text += "\\n";
                continue;
            case '\r':
                text += "\\r";
                continue;
            case '\t':
                text += "\\t";
                continue;
            case '\\':
                text += "\\\\";
                continue;
            case '\0':
                text += "\\0";
                continue;
            default:
                break;
        }
        if (byte >= 0x20 && byte < 0x7F) {
            text += c;
        } else {
            // Always two digits, so that a following character is not read as part of the number:
            // byte 1 and then 'A' become "\x01A". Byte 0x1B gives "\x1b".
            text += "\\x";
            text += kHex[byte >> 4];
            text += kHex[byte & 0xF];
        }
    }
    return text;
}

}  // namespace qel::fake_git
