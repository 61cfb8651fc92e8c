#include "windows_command_line.hpp"

#include <cstddef>
#include <filesystem>
#include <type_traits>

#include <qel_sync/text/utf16.hpp>

namespace qel {
namespace {

// Windows keeps paths as UTF-16 already; elsewhere the native form is bytes,
// taken to be UTF-8.
template <class NativeString>
std::wstring native_to_utf16(const NativeString& native) {
    if constexpr (std::is_same_v<NativeString, std::wstring>) {
        return native;
    } else {
        return utf8_to_utf16_lossy(native);
    }
}

bool needs_quotes(std::wstring_view argument) {
    return argument.empty() || argument.find_first_of(L" \t\n\v\"") != std::wstring_view::npos;
}

}  // namespace

std::wstring argument_to_utf16(const ProcessArg& argument) {
    if (argument.is_path()) {
        return native_to_utf16(argument.path().native());
    }
    return utf8_to_utf16_lossy(argument.text());
}

void append_quoted_argument(std::wstring& command_line, std::wstring_view argument) {
    if (!needs_quotes(argument)) {
        command_line.append(argument);
        return;
    }
    // Backslashes mean themselves except in a run that ends at a double
    // quote, where each pair becomes one backslash and an odd one escapes the
    // quote. So a run is doubled before an escaped quote and before the
    // closing quote, and left alone everywhere else.
    command_line.push_back(L'"');
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            command_line.append(2 * backslashes + 1, L'\\');
        } else {
            command_line.append(backslashes, L'\\');
        }
        backslashes = 0;
        command_line.push_back(c);
    }
    command_line.append(2 * backslashes, L'\\');
    command_line.push_back(L'"');
}

bool append_arguments(std::wstring& command_line, std::span<const ProcessArg> args) {
    for (const ProcessArg& arg : args) {
        const std::wstring argument = argument_to_utf16(arg);
        if (argument.find(L'\0') != std::wstring::npos) {
            return false;
        }
        command_line.push_back(L' ');
        append_quoted_argument(command_line, argument);
    }
    return true;
}

std::optional<std::wstring> build_command_line(std::string_view program,
                                               std::span<const ProcessArg> args) {
    // The program name is split by its own rule (up to the closing quote, no
    // escapes), so quotes around it suffice when it holds white space.
    const std::wstring program_name = utf8_to_utf16_lossy(program);
    std::wstring command_line;
    if (needs_quotes(program_name)) {
        command_line.push_back(L'"');
        command_line.append(program_name);
        command_line.push_back(L'"');
    } else {
        command_line.append(program_name);
    }
    if (!append_arguments(command_line, args)) {
        return std::nullopt;
    }
    return command_line;
}

}  // namespace qel
