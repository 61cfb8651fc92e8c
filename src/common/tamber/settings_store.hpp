#pragma once

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "result.hpp"
#include "tamber/sync_settings.hpp"

namespace qel {

// A condition the tool cannot work around (no usable home directory). The
// message is the fixed text, ": " and the underlying cause. Nothing in the
// library catches it.
class FatalError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

using IoStatus = Result<void, std::error_code>;

// The per-user default home directory; does not touch the disk.
// Throws FatalError when no base directory is usable.
std::filesystem::path default_home_dir();

// QEL_HOME when set, valid Unicode and not empty, else default_home_dir();
// creates the directory when no entry of that name exists. Resolved afresh
// on every call. Throws FatalError when the directory cannot be created.
std::filesystem::path home_dir();

// home_dir() joined with "settings.json".
std::filesystem::path settings_path();

// The record stored under "sync", or the default record when the file is
// missing, unreadable or holds no valid record. Never fails.
SyncSettings load_sync_settings();

// Writes the record under "sync", keeping the document's other members in
// their order ("sync" keeps its place, or is added last). The file is
// replaced atomically (a symbolic link's target, not the link); the new file
// keeps the old one's mode and, where the process may, its owner and group.
// A file that exists but cannot be read, or that the process may not write
// (a read-only file), fails the save with the permission error and is left
// alone; a readable one that holds no JSON object (or nests deeper than the
// reader's limit) is first kept as "settings.json.corrupt-<UTC time>" beside
// it. Numbers are written back as read, or, where they fit a double, as the
// same value. Temporary files that a crashed save left are removed. Fails with
// SettingsErrc::InvalidData, before writing, when the document cannot be written as JSON text.
IoStatus save_sync_settings(const SyncSettings& settings);

}  // namespace qel
