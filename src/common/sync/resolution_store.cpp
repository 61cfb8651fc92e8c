#include "resolution_store.hpp"

#include "working_copy.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

namespace qel {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFileEntry = "file-entry";
constexpr const char* kCopyEntry = "copy-entry";

fs::path records_of(const WorkingCopy& copy) {
    return copy.git_dir / "qel-sync-resolutions";
}

std::string hex_of(const std::string& text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : text) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 15];
    }
    return hex;
}

// A link is copied as a link, a folder with everything in it.
std::error_code copy_entry(const fs::path& from, const fs::path& to) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(from, error);
    if (error) {
        return error;
    }
    if (fs::is_symlink(status)) {
        fs::copy_symlink(from, to, error);
    } else if (fs::is_directory(status)) {
        fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    } else {
        fs::copy_file(from, to, error);
        if (!error) {
            fs::permissions(to, fs::status(from).permissions(), error);
        }
    }
    return error;
}

std::error_code replace_entry(const fs::path& stored, const fs::path& target) {
    std::error_code error;
    fs::remove_all(target, error);
    if (error) {
        return error;
    }
    if (!entry_present(stored)) {
        return {};
    }
    return copy_entry(stored, target);
}

bool write_text(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string trouble(const std::string& what, const fs::path& where, const std::error_code& error) {
    return what + " " + where.string() + ": " + error.message();
}

}  // namespace

PendingResolution::PendingResolution(WorkingCopy copy, std::string path, fs::path place,
                                     fs::path record)
    : copy_(std::move(copy)),
      path_(std::move(path)),
      place_(std::move(place)),
      record_(std::move(record)) {}

PendingResolution::PendingResolution(PendingResolution&& other) noexcept
    : copy_(std::move(other.copy_)),
      path_(std::move(other.path_)),
      place_(std::move(other.place_)),
      record_(std::move(other.record_)),
      done_(other.done_) {
    other.done_ = true;
}

PendingResolution::~PendingResolution() {
    if (!done_) {
        std::error_code ignored;
        fs::remove_all(place_, ignored);
    }
}

Result<PendingResolution, std::string> PendingResolution::keep(const WorkingCopy& copy,
                                                               const std::string& path,
                                                               const std::string& copy_path) {
    const fs::path record = records_of(copy) / hex_of(path);
    fs::path place = record;
    place += ".pending";
    std::error_code error;
    fs::remove_all(place, error);
    fs::create_directories(place, error);
    if (error) {
        return unexpected(trouble("cannot make", place, error));
    }
    PendingResolution pending(copy, path, place, record);
    if (!write_text(place / "path", path) || !write_text(place / "copy", copy_path)) {
        return unexpected("cannot write in " + place.string());
    }
    if (entry_present(on_disk(copy, path))) {
        if (const std::error_code failed = copy_entry(on_disk(copy, path), place / kFileEntry)) {
            return unexpected(trouble("cannot keep a copy of", on_disk(copy, path), failed));
        }
    }
    if (const std::error_code failed = copy_entry(on_disk(copy, copy_path), place / kCopyEntry)) {
        return unexpected(trouble("cannot keep a copy of", on_disk(copy, copy_path), failed));
    }
    return pending;
}

Result<void, std::string> PendingResolution::put_file_back() const {
    if (const std::error_code error = replace_entry(place_ / kFileEntry, on_disk(copy_, path_))) {
        return unexpected(trouble("cannot put back", on_disk(copy_, path_), error) +
                          "; it is kept in " + (place_ / kFileEntry).string());
    }
    return {};
}

Result<void, std::string> PendingResolution::commit() {
    std::error_code error;
    fs::remove_all(record_, error);
    fs::rename(place_, record_, error);
    if (error) {
        return unexpected(trouble("cannot keep the resolution in", record_, error));
    }
    done_ = true;
    return {};
}

Result<std::optional<std::pair<std::string, std::string>>, std::string> put_last_resolution_back(
    const WorkingCopy& copy, const std::string& path) {
    std::error_code error;
    fs::path found;
    for (fs::directory_iterator it(records_of(copy), error), end; !error && it != end;
         it.increment(error)) {
        if (it->path().extension() == ".pending") {
            continue;
        }
        if (read_text(it->path() / "path") == path || read_text(it->path() / "copy") == path) {
            found = it->path();
            break;
        }
    }
    if (found.empty()) {
        return std::optional<std::pair<std::string, std::string>>();
    }
    const std::string file = read_text(found / "path");
    const std::string copy_path = read_text(found / "copy");
    if (const std::error_code failed = replace_entry(found / kFileEntry, on_disk(copy, file))) {
        return unexpected(trouble("cannot put back", on_disk(copy, file), failed));
    }
    if (const std::error_code failed =
            replace_entry(found / kCopyEntry, on_disk(copy, copy_path))) {
        return unexpected(trouble("cannot put back", on_disk(copy, copy_path), failed));
    }
    fs::remove_all(found, error);
    return std::optional<std::pair<std::string, std::string>>(std::pair{file, copy_path});
}

}  // namespace qel
