#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace qel {

// git did not start; the operating-system error is not kept.
struct SpawnFailed {
    bool operator==(const SpawnFailed&) const = default;
};

// The time limit ran out and git was terminated.
struct Timeout {
    bool operator==(const Timeout&) const = default;
};

// git ended with an exit code other than 0. The field carries git's whole
// standard error, decoded with replacement and not trimmed. (It cannot be
// called `stderr`: the C library defines that name as a macro on Windows.)
struct Nonzero {
    std::string stderr_text;
    bool operator==(const Nonzero&) const = default;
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
