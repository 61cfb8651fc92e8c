#pragma once

// GitError: why a run_git call gave no output.
//
// A std::variant of four cases, each a plain value that compares with ==:
// SpawnFailed (git did not start), Timeout (the limit ran out and git was
// ended), Nonzero (git exited with another code; carries its standard error
// and its exit code) and Io (waiting for or reading from git failed;
// carries the system error).
// Visit it, or test one case with std::holds_alternative / std::get_if:
//
//     if (const auto* failed = std::get_if<qel::Nonzero>(&result.error())) {
//         log(failed->stderr_text);
//     }
//
// to_string() and the stream operators give a one-line diagnostic form in
// which every character that could hide or reshape the line is escaped, so
// git's text can be logged safely. None of these functions fails or throws
// (short of memory), and all may be called from any thread.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace qel {

// git did not start. `os_error` is the system's reason where one is known
// (no git on PATH: no_such_file_or_directory); it is a detail for a person
// to read and takes no part in comparison or in the diagnostic text form,
// so that every SpawnFailed compares equal.
struct SpawnFailed {
    std::error_code os_error{};
    bool operator==(const SpawnFailed&) const { return true; }
};

// The time limit ran out and git was terminated.
struct Timeout {
    bool operator==(const Timeout&) const = default;
};

// git ended with an exit code other than 0. `stderr_text` carries git's
// whole standard error, decoded with replacement and not trimmed. (It cannot
// be called `stderr`: the C library defines that name as a macro on
// Windows.) `exit_code` is the code git ended with (POSIX: 0 to 255;
// Windows: the 32-bit exit code), or kNoExitCode where the library itself
// made the value to refuse something in git's manner, with no git behind it.
// Like SpawnFailed's os_error, it is a detail: it takes no part in
// comparison or in the diagnostic text form, so a Nonzero compares by its
// words alone.
inline constexpr std::int64_t kNoExitCode = -1;

struct Nonzero {
    std::string stderr_text;
    std::int64_t exit_code = kNoExitCode;
    bool operator==(const Nonzero& other) const { return stderr_text == other.stderr_text; }
};

// Waiting for git, reading its exit status or its output failed.
struct Io {
    std::error_code code;
    bool operator==(const Io&) const = default;
};

using GitError = std::variant<SpawnFailed, Timeout, Nonzero, Io>;

// The diagnostic text form: `SpawnFailed`, `Timeout`,
// `Nonzero { stderr: "..." }` with the text escaped, `Io(<error>)`.
std::string to_string(const GitError& error);

// `text` between double quotes with \\ \" \t \r \n \0 escaped and every other
// non-printable character written as \u{hex}.
std::string quoted(std::string_view text);

// Stream forms of the alternatives, so that test frameworks print a GitError
// in its diagnostic text form.
std::ostream& operator<<(std::ostream& out, const SpawnFailed& error);
std::ostream& operator<<(std::ostream& out, const Timeout& error);
std::ostream& operator<<(std::ostream& out, const Nonzero& error);
std::ostream& operator<<(std::ostream& out, const Io& error);

}  // namespace qel
