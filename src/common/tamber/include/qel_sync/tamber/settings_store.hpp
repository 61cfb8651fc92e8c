#pragma once

// The settings store: loads and saves the sync record in
// "<home>/settings.json" (home_dir.hpp says where the home directory is).
//
// Calling sequence: load_sync_settings(), change the record, then
// save_sync_settings(record). A load never fails: a missing, unreadable or
// damaged file gives the default record. A save returns an IoStatus: success,
// or the system error (or SettingsErrc::InvalidData) that stopped it, with
// the old file still in place. Other members of the document survive a save
// unchanged and in their order; a file that holds no JSON object is kept
// aside as "settings.json.corrupt-<UTC time>" before it is replaced. The
// store reads at most 64 MiB of the file and never waits on it: a larger
// file, a FIFO or a device counts as unreadable.
//
// The functions without a home argument resolve the home directory afresh
// on every call and throw FatalError when it cannot be had (no base
// directory, or it cannot be created); that is the one exception of the
// store. Those given a home use it as it is and throw nothing: a save makes
// the directory when it is missing, and fails with the system's error when
// it cannot.
//
// Threads and processes: every save replaces the file atomically, so a
// reader sees the old or the new file, never a mixture; but a load-change-save
// is not locked, so two writers at once (threads or processes) may lose one
// update: the last save wins.

#include <filesystem>
#include <optional>

#include <qel_sync/result.hpp>
#include <qel_sync/tamber/settings_error.hpp>
#include <qel_sync/tamber/sync_settings.hpp>

namespace qel {

// home_dir() joined with "settings.json".
std::filesystem::path settings_path();
// `home` joined with "settings.json".
std::filesystem::path settings_path_in(const std::filesystem::path& home);

// The record stored under "sync", or the default record when the file is
// missing, unreadable (larger than 64 MiB, no regular file) or holds no
// valid record. Never fails.
SyncSettings load_sync_settings();
// The same from the record in `home`, for a caller that chose the home.
SyncSettings load_sync_settings_in(const std::filesystem::path& home);
// The record in `home` as it is stored; nothing where load_sync_settings_in
// gives the default record for want of one (a missing, unreadable or
// damaged file). Never fails.
std::optional<SyncSettings> read_sync_settings_in(const std::filesystem::path& home);

// Writes the record under "sync", keeping the document's other members in
// their order ("sync" keeps its place, or is added last). The file is
// replaced atomically (a symbolic link's target, not the link); the new file
// keeps the old one's mode and, where the process may, its owner and group.
// A file that exists but cannot be read, or that the process may not write
// (a read-only file), fails the save with the permission error and is left
// alone; a readable one that holds no JSON object (or nests deeper than the
// reader's limit) is kept as "settings.json.corrupt-<UTC time>" beside it,
// once the new file is written and only the rename is left, with the file's
// permissions (Windows: its access control list) from the start, and not
// when an earlier backup holds the same bytes. Numbers are written back as read, or, where they fit
// a double, as the same value. Temporary files that a crashed save left are removed. Fails with
// SettingsErrc::InvalidData, before writing, when the document cannot be written as JSON text.
IoStatus save_sync_settings(const SyncSettings& settings);
// The same into the record in `home`.
IoStatus save_sync_settings_in(const SyncSettings& settings, const std::filesystem::path& home);

}  // namespace qel
