#include "ref_files.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include <qel_sync/platform/file_read.hpp>
#include <qel_sync/result.hpp>

namespace qel {

namespace {

namespace fs = std::filesystem;

// A loose ref or HEAD is one short line; a longer file is not one git wrote.
constexpr std::size_t kMaxRefFileSize = 4096;
// packed-refs grows with the number of refs; past this, git is asked.
constexpr std::size_t kMaxPackedRefsSize = std::size_t{64} << 20;
// A symbolic ref may point to another one; git gives up after five.
constexpr int kMaxSymrefDepth = 5;

constexpr std::string_view kSymrefPrefix = "ref:";
// The repository's configuration is read only to find the ref store.
constexpr std::size_t kMaxConfigSize = std::size_t{1} << 20;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string lower(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered;
}

// A ref store other than files (reftable) is declared by
// extensions.refStorage in the repository's configuration, and keeps HEAD
// only as a stand-in. Any mention of the key, or a configuration that cannot
// be read, sends the caller to git: asking git is never wrong, only slower.
bool uses_files(const GitDirs& dirs) {
    if (entry_exists(dirs.common_dir / "reftable")) {
        return false;
    }
    auto config = read_whole_file(dirs.common_dir / "config", kMaxConfigSize);
    if (!config) {
        return config.error().not_found;
    }
    return lower(*config).find("refstorage") == std::string::npos;
}

// The name a "ref:" line points to, as git reads it: white space after the
// colon is skipped (and trailing white space was trimmed with the line).
std::optional<std::string_view> symref_target(std::string_view line) {
    if (!line.starts_with(kSymrefPrefix)) {
        return std::nullopt;
    }
    line.remove_prefix(kSymrefPrefix.size());
    while (!line.empty() && is_space(line.front())) {
        line.remove_prefix(1);
    }
    if (line.empty()) {
        return std::nullopt;
    }
    return line;
}

// The one line of a ref file, without its line feed; nothing when the file
// does not hold exactly one line.
enum class Read { Ok, Missing, Failed };
Read read_one_line(const fs::path& path, std::string& line) {
    if (holds_nul(path)) {
        return Read::Failed;
    }
    auto content = read_whole_file(path, kMaxRefFileSize);
    if (!content) {
        return content.error().not_found ? Read::Missing : Read::Failed;
    }
    std::string_view text = *content;
    if (!text.ends_with('\n')) {
        return Read::Failed;
    }
    // git trims trailing white space from a ref file before it reads it.
    while (!text.empty() && is_space(text.back())) {
        text.remove_suffix(1);
    }
    if (text.find('\n') != std::string_view::npos) {
        return Read::Failed;
    }
    line = std::string(text);
    return Read::Ok;
}

// Only names whose every component is a plain file name are looked up on
// disk; anything else goes to git.
bool is_plain_ref_name(std::string_view name) {
    const bool shared = name == "refs/stash" || name.starts_with("refs/heads/") ||
                        name.starts_with("refs/remotes/");
    if (!shared || name.find('\0') != std::string_view::npos ||
        name.find('\\') != std::string_view::npos) {
        return false;
    }
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        const std::string_view part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// packed-refs as last read, kept while the file's size and time stay the
// same: a pull looks up several refs, and a large packed-refs is then read
// once rather than once per lookup. git replaces the file whole (a rename),
// so a change shows in its time or size, unless the new file has the same
// size (the same refs at other commits) and was written within the time's
// granularity: a second for the times the Windows runtime reports, a clock
// tick on Linux. So a copy is kept only of a file written well before it
// was read; a file that new is read again at every lookup.
struct PackedRefsCopy {
    std::uintmax_t size = 0;
    fs::file_time_type written;
    std::shared_ptr<const std::string> text;
};

constexpr std::chrono::seconds kFileTimeGranularity{2};

bool settled_before(fs::file_time_type written, fs::file_time_type read) {
    return written + kFileTimeGranularity < read;
}

std::mutex packed_refs_mutex;
std::map<fs::path, PackedRefsCopy> packed_refs_copies;

// The file's text; nullptr when it does not exist, an error otherwise.
Result<std::shared_ptr<const std::string>, bool> packed_refs_text(const fs::path& path) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    const fs::file_time_type written =
        error ? fs::file_time_type{} : fs::last_write_time(path, error);
    if (!error) {
        const std::lock_guard<std::mutex> held(packed_refs_mutex);
        const auto found = packed_refs_copies.find(path);
        if (found != packed_refs_copies.end() && found->second.size == size &&
            found->second.written == written) {
            return found->second.text;
        }
    }
    const fs::file_time_type read_at = fs::file_time_type::clock::now();
    auto content = read_whole_file(path, kMaxPackedRefsSize);
    if (!content) {
        if (content.error().not_found) {
            return std::shared_ptr<const std::string>();
        }
        return unexpected(true);
    }
    auto text = std::make_shared<const std::string>(*std::move(content));
    if (!error && text->size() == size && settled_before(written, read_at)) {
        const std::lock_guard<std::mutex> held(packed_refs_mutex);
        packed_refs_copies[path] = PackedRefsCopy{size, written, text};
    }
    return text;
}

RefValue from_packed_refs(const GitDirs& dirs, std::string_view ref_name) {
    auto content = packed_refs_text(dirs.common_dir / "packed-refs");
    if (!content) {
        return {};
    }
    if (!*content) {
        return {RefValue::State::Absent, {}};
    }
    std::string_view rest = **content;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        // The header and the peeled values of tags.
        if (line.starts_with('#') || line.starts_with('^')) {
            continue;
        }
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos) {
            return {};
        }
        if (line.substr(space + 1) == ref_name) {
            const std::string_view commit = line.substr(0, space);
            return is_full_commit_id(commit) ? RefValue{RefValue::State::Found, std::string(commit)}
                                             : RefValue{};
        }
    }
    return {RefValue::State::Absent, {}};
}

RefValue read_ref_at_depth(const GitDirs& dirs, std::string_view ref_name, int depth) {
    if (depth > kMaxSymrefDepth || !uses_files(dirs) || !is_plain_ref_name(ref_name)) {
        return {};
    }
    std::string line;
    switch (read_one_line(dirs.common_dir / path_from_utf8(ref_name), line)) {
        case Read::Failed:
            return {};
        case Read::Missing:
            return from_packed_refs(dirs, ref_name);
        case Read::Ok:
            break;
    }
    if (is_full_commit_id(line)) {
        return {RefValue::State::Found, line};
    }
    if (const auto target = symref_target(line)) {
        return read_ref_at_depth(dirs, *target, depth + 1);
    }
    return {};
}

// The branch a symbolic ref ends at: "refs/heads/alias" holding
// "ref: refs/heads/main" is main, as git resolves it. Nothing when a step
// cannot be read plainly.
std::optional<std::string> final_ref_name(const GitDirs& dirs, std::string name, int depth) {
    if (depth > kMaxSymrefDepth || !is_plain_ref_name(name)) {
        return std::nullopt;
    }
    std::string line;
    switch (read_one_line(dirs.common_dir / path_from_utf8(name), line)) {
        case Read::Failed:
            return std::nullopt;
        case Read::Missing:
            // packed-refs holds no symbolic refs.
            return name;
        case Read::Ok:
            break;
    }
    if (const auto target = symref_target(line)) {
        return final_ref_name(dirs, std::string(*target), depth + 1);
    }
    return name;
}

}  // namespace

bool is_full_commit_id(std::string_view text) {
    if (text.size() != 40 && text.size() != 64) {
        return false;
    }
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

HeadFile read_head_file(const GitDirs& dirs) {
    const fs::path head = dirs.git_dir / "HEAD";
    std::error_code error;
    // A HEAD that is a symbolic link (as git once made them) names its
    // branch by the link, which git reads and this does not.
    if (!uses_files(dirs) || fs::is_symlink(fs::symlink_status(head, error)) || error) {
        return {};
    }
    std::string line;
    if (read_one_line(head, line) != Read::Ok) {
        return {};
    }
    if (is_full_commit_id(line)) {
        return {HeadFile::Kind::Detached, line};
    }
    if (const auto target = symref_target(line)) {
        if (std::optional<std::string> branch = final_ref_name(dirs, std::string(*target), 0)) {
            return {HeadFile::Kind::Branch, *std::move(branch)};
        }
    }
    return {};
}

RefValue read_ref_files(const GitDirs& dirs, std::string_view ref_name) {
    return read_ref_at_depth(dirs, ref_name, 0);
}

}  // namespace qel
