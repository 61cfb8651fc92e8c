#pragma once

// Whole files as bytes, exactly as they are on disk, for the fixtures and
// the tests alike.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qel::testing {

// Creates or truncates `path` and writes `bytes`; a failure ends the test
// with the path and the system's reason.
void write_bytes(const std::filesystem::path& path, std::string_view bytes);

// The whole file; a file that cannot be opened or read ends the test with the
// path and the system's reason.
std::string read_bytes(const std::filesystem::path& path);

// The whole file, or nothing when it is missing or cannot be read (a
// directory, say); never ends the test.
std::optional<std::string> try_read_bytes(const std::filesystem::path& path);

}  // namespace qel::testing
