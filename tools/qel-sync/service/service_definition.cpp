#include "service/service_definition.hpp"

#include "service/unit_name.hpp"

#include <array>
#include <cstddef>

namespace qel::cli {

namespace {

void append_hex_escape(std::string& out, unsigned char byte) {
    static constexpr std::array<char, 16> kHex{'0', '1', '2', '3', '4', '5', '6', '7',
                                               '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xf];
}

std::string xml_text(std::string_view text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Replaces the text of every element `name` (the first `limit` of them).
std::string with_element_text(std::string text, std::string_view name, std::string_view value) {
    const std::string open = "<" + std::string(name) + ">";
    const std::string close = "</" + std::string(name) + ">";
    std::size_t at = 0;
    while ((at = text.find(open, at)) != std::string::npos) {
        const std::size_t start = at + open.size();
        const std::size_t end = text.find(close, start);
        if (end == std::string::npos) {
            break;
        }
        text.replace(start, end - start, value);
        at = start + value.size() + close.size();
    }
    return text;
}

// The template's opening comment tells a person how to fill it in by
// hand; the filled-in task needs none of that.
std::string without_instructions(std::string text) {
    const std::size_t start = text.find("<!--");
    const std::size_t task = text.find("<Task");
    if (start != std::string::npos && task != std::string::npos && start < task) {
        const std::size_t end = text.find("-->", start);
        if (end != std::string::npos && end < task) {
            std::size_t after = end + 3;
            while (after < text.size() && (text[after] == '\n' || text[after] == '\r')) {
                ++after;
            }
            text.erase(start, after - start);
        }
    }
    return text;
}

}  // namespace

std::string exec_start_word(std::string_view word) {
    std::string out = "\"";
    for (const char c : word) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '%':
                out += "%%";
                break;
            case '$':
                out += "$$";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20 || byte == 0x7f) {
                    append_hex_escape(out, byte);
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

std::string service_drop_in(const std::vector<std::string>& argv) {
    std::string line = "ExecStart=";
    for (std::size_t i = 0; i < argv.size(); ++i) {
        line += (i == 0 ? "" : " ") + exec_start_word(argv[i]);
    }
    // The command names its home: the template's own (StateDirectory= and
    // QEL_HOME under %S) is dropped, so that nothing is made there.
    return "# Written by `qel-sync service add`; `qel-sync service remove` removes it.\n"
           "[Service]\n"
           "StateDirectory=\n"
           "UnsetEnvironment=QEL_HOME\n"
           "ExecStart=\n" +
           line + "\n";
}

std::string systemd_unit_for(std::string_view program) {
    std::string text(systemd_unit_template());
    const std::string installed = "ExecStart=/usr/local/bin/qel-sync ";
    const std::size_t at = text.find(installed);
    if (at != std::string::npos) {
        text.replace(at, installed.size(), "ExecStart=" + exec_start_word(program) + " ");
    }
    return text;
}

std::string scheduled_task_name(std::string_view escaped_path) {
    return "qel-sync " + windows_safe_name(escaped_path);
}

std::string windows_argument(std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        return std::string(argument);
    }
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string scheduled_task_xml(std::string_view user, std::string_view program,
                               const std::vector<std::string>& arguments) {
    std::string command_line;
    for (const std::string& argument : arguments) {
        command_line += (command_line.empty() ? "" : " ") + windows_argument(argument);
    }
    std::string text = without_instructions(std::string(scheduled_task_template()));
    text = with_element_text(std::move(text), "UserId", xml_text(user));
    text = with_element_text(std::move(text), "Command", xml_text(program));
    return with_element_text(std::move(text), "Arguments", xml_text(command_line));
}

}  // namespace qel::cli
