#pragma once

// The tool's own environment, which every git it starts inherits.

#include <optional>
#include <string>

namespace qel::cli {

// The variable's value; nothing when it is not set.
std::optional<std::string> environment_value(const char* name);

// Sets the variable (UTF-8 text) for this process and what it starts.
void set_environment_value(const char* name, const std::string& value);

// Removes the variable.
void unset_environment_value(const char* name);

}  // namespace qel::cli
