#pragma once

// Where a resolution keeps the file and the copy as they were, so that
// undo_resolution can put them back: "<git dir>/qel-sync-resolutions/<the
// path in hex>/" holds "path" and "copy" (their names, UTF-8), and
// "file-entry" and "copy-entry" (the entries themselves: a file, a link or
// a folder, copied as they are). One per path: the last resolution's.
//
// A resolution first fills a pending place beside it and makes it the
// record only once it has finished, so that a resolution that is refused
// halfway leaves the last one's record as it was.

#include <filesystem>
#include <optional>
#include <string>

#include <qel_sync/result.hpp>

#include "working_copy.hpp"

namespace qel {

class PendingResolution {
  public:
    // Keeps the file and the copy as they are now. A failure to copy them
    // is a sentence.
    static Result<PendingResolution, std::string> keep(const WorkingCopy& copy,
                                                       const std::string& path,
                                                       const std::string& copy_path);
    PendingResolution(PendingResolution&& other) noexcept;
    PendingResolution& operator=(PendingResolution&&) = delete;
    // Not committed: the pending place is removed.
    ~PendingResolution();

    // A scratch file in the pending place, for git merge-file's inputs.
    std::filesystem::path scratch(const std::string& name) const { return place_ / name; }

    // Puts the file back as it was (a refused resolution).
    Result<void, std::string> put_file_back() const;

    // Makes this the path's record, replacing the last one.
    Result<void, std::string> commit();

  private:
    PendingResolution(WorkingCopy copy, std::string path, std::filesystem::path place,
                      std::filesystem::path record);
    WorkingCopy copy_;
    std::string path_;
    std::filesystem::path place_;
    std::filesystem::path record_;
    bool done_ = false;
};

// The last resolution of `path` or of the copy it names, put back (the file
// and the copy as they were before it), and its record removed. Nothing
// when no record names it.
Result<std::optional<std::pair<std::string, std::string>>, std::string> put_last_resolution_back(
    const WorkingCopy& copy, const std::string& path);

}  // namespace qel
