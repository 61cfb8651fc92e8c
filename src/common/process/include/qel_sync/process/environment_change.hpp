#pragma once

// Changes to the environment that one child process inherits. The caller's
// own environment is never modified: each change applies to the one child
// started with it, so threads that start children at the same time with
// different changes do not disturb each other.
//
// Names are compared as the platform compares them: exactly on POSIX,
// without regard to ASCII case on Windows. When a name appears more than
// once, the last change to it wins. A name that is empty or holds "=" (or a
// NUL character, as does a value with one) makes the start fail with
// invalid_argument rather than reach the child cut short.

#include <optional>
#include <string>

namespace qel {

// One change to the environment git inherits: `name` set to `value`, or
// removed when `value` is absent.
struct EnvironmentChange {
    std::string name;
    std::optional<std::string> value;
};

}  // namespace qel
