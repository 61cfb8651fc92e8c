#pragma once

#include <filesystem>
#include <string>

namespace qel {

// A path as UTF-8 text for a message: what cannot be shown as Unicode
// becomes U+FFFD.
std::string shown_path(const std::filesystem::path& path);

}  // namespace qel
