#pragma once

// Reading the tool's own environment. It is never changed: what a git or a
// hook must get differently is given to that one child (EnvironmentChange).

#include <map>
#include <optional>
#include <string>

namespace qel::cli {

// The variable's value; nothing when it is not set.
std::optional<std::string> environment_value(const char* name);

// Every variable and its value, for comparing with another environment (the
// service manager's). A name set twice in the block counts once, as
// environment_value reads it.
std::map<std::string, std::string> whole_environment();

}  // namespace qel::cli
