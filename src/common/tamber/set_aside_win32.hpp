#pragma once

// Where Windows cannot replace a file that another program holds open, a
// save renames the held file aside ("<name>.aside-<pid>-<16 hex>", the
// process id and digits of its own temporary file "<name>.tmp-<pid>-<16
// hex>"; the holder's delete sharing allows the rename), moves the
// temporary file in and deletes the aside copy.
//
// So the copy tells what happened to its save: while its saver runs, the
// save is under way; once the saver has ended, a copy whose temporary file
// is still there was left by a crash between the two renames and holds the
// file as it was before, and a copy without one was left after the new file
// took its place (a crash before the delete, a failed delete) and is stale.
// Nothing relies on file times, which FAT keeps to 2 seconds.

#include <filesystem>

namespace qel::tamber {

// The aside copy name that goes with `temporary` (a temporary_sibling of
// `target`).
std::filesystem::path aside_sibling(const std::filesystem::path& target,
                                    const std::filesystem::path& temporary);

// When no entry named `target` exists, moves an aside copy that a crash
// between the two renames left back into its place; never over a file, and
// never a copy whose saver may still run or whose new file is already in
// place. Returns whether it put one back.
bool restore_aside_copy(const std::filesystem::path& target);

// Removes the aside copies of `target` whose savers have ended, for use
// while `target` is there: the file present is newer than any of them.
void remove_stale_aside_copies(const std::filesystem::path& target);

}  // namespace qel::tamber
