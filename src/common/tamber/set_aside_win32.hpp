#pragma once

// Where Windows cannot replace a file that another program holds open, a
// save renames the held file aside ("<name>.aside-<16 hex>", which the
// holder's delete sharing allows), moves the new file in and deletes the
// aside copy. A crash in the short moment between the first two steps
// leaves the aside copy and no file; the store's next read puts it back.

#include <filesystem>

namespace qel::tamber {

// A fresh "<file name>.aside-<16 random hex digits>" next to `target`.
std::filesystem::path aside_sibling(const std::filesystem::path& target);

// When no entry named `target` exists, moves the newest aside copy of it
// back into its place; copies already deleted but still held open elsewhere
// are passed over. Returns whether it put one back.
bool restore_aside_copy(const std::filesystem::path& target);

}  // namespace qel::tamber
