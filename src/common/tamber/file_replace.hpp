#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <qel_sync/tamber/settings_error.hpp>

namespace qel::tamber {

// Gives `path` the new content all at once: the bytes go to a fresh
// temporary file in the same directory, are flushed to disk, and the
// temporary file then takes the place of the old one in a single rename.
// A reader, or a crash, sees the old file or the new one, never a torn
// one. When `path` is a symbolic link, the file it leads to is replaced and
// the link stays. A file that exists but may not be written (on Windows: has
// the read-only attribute) is not replaced: the permission error is
// returned before anything is written. `before_rename`, when given, runs
// once the new content is safely on disk and just before the rename; its
// failure ends the replacement. On failure the old file is untouched and the
// temporary file is gone.
IoStatus replace_file_atomically(const std::filesystem::path& path, std::string_view content,
                                 const std::function<IoStatus()>& before_rename = {});

// Creates `path` with `content`, flushed to disk, readable by no one who
// cannot read `permissions_of`: on POSIX it is created with that file's
// permission bits (less the group's when its group cannot be had) and, where
// the process may, its owner and group; on Windows with that file's access
// control list. When `permissions_of` cannot be examined, the new file is
// private to this user. Fails with std::errc::file_exists, writing nothing,
// when any entry of that name exists; a partly written file is removed again.
IoStatus write_new_file(const std::filesystem::path& path, std::string_view content,
                        const std::filesystem::path& permissions_of);

// Removes the file at `path` on destruction unless released: a failed write
// leaves no partial file behind.
class RemoveOnFailure {
  public:
    explicit RemoveOnFailure(std::filesystem::path path) : path_(std::move(path)) {}
    RemoveOnFailure(const RemoveOnFailure&) = delete;
    RemoveOnFailure& operator=(const RemoveOnFailure&) = delete;
    ~RemoveOnFailure();
    void release() { armed_ = false; }

  private:
    std::filesystem::path path_;
    bool armed_ = true;
};

// Removes the temporary files of earlier replacements of `target` (or of
// the file its symbolic links lead to) whose process has ended: a process
// that died between creating its temporary file and the rename left it.
// The process id in the name tells whose it is; a file of a process that may
// still run is left alone. Best effort: errors are ignored.
void remove_abandoned_temporaries(const std::filesystem::path& target);

// The process id in the "<process id>-<16 hex>" that ends the names of
// temporary files, or nullopt when `rest` is not exactly that form: a file
// of another shape is not the store's to remove.
std::optional<unsigned long> suffix_owner(const std::filesystem::path::string_type& rest);

// "<file name>.tmp-<process id>-<16 random hex>" next to `target`.
std::filesystem::path temporary_sibling(const std::filesystem::path& target,
                                        unsigned long process_id);

}  // namespace qel::tamber
