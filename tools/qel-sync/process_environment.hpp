#pragma once

// Reading the tool's own environment. It is never changed: what a git or a
// hook must get differently is given to that one child (EnvironmentChange).

#include <optional>
#include <string>

namespace qel::cli {

// The variable's value; nothing when it is not set.
std::optional<std::string> environment_value(const char* name);

}  // namespace qel::cli
