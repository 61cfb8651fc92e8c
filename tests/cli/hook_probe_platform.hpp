#pragma once

// What the hook probe needs of the platform.

#include <cstdint>
#include <string>
#include <vector>

namespace qel::hook_probe {

// Standard output and error carry bytes unchanged (no CR added on Windows).
void prepare_output();

// The arguments after the program name, as the program received them
// (Windows: split from the wide command line, as UTF-8).
std::vector<std::string> arguments(int argc, char** argv);
// An environment variable's value, absent when unset.
bool get_variable(const std::string& name, std::string& value);
std::string current_directory();
std::uint32_t own_id();
// Starts this program again with `args`, not waiting; its id, 0 on failure.
std::uint32_t start_self(const std::vector<std::string>& args);
// POSIX: the open descriptors above 2. Windows: empty.
std::vector<int> open_descriptors();

}  // namespace qel::hook_probe
