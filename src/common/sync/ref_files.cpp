#include "ref_files.hpp"

#include <cstddef>

#include <qel_sync/platform/file_read.hpp>

namespace qel {

namespace {

namespace fs = std::filesystem;

// A loose ref or HEAD is one short line; a longer file is not one git wrote.
constexpr std::size_t kMaxRefFileSize = 4096;
// packed-refs grows with the number of refs; past this, git is asked.
constexpr std::size_t kMaxPackedRefsSize = std::size_t{64} << 20;
// A symbolic ref may point to another one; git gives up after five.
constexpr int kMaxSymrefDepth = 5;

constexpr std::string_view kSymrefPrefix = "ref: ";

// A ref store other than files keeps HEAD only as a stand-in.
bool uses_files(const GitDirs& dirs) {
    return !entry_exists(dirs.common_dir / "reftable");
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
    text.remove_suffix(1);
    if (text.ends_with('\r')) {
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

RefValue from_packed_refs(const GitDirs& dirs, std::string_view ref_name) {
    auto content = read_whole_file(dirs.common_dir / "packed-refs", kMaxPackedRefsSize);
    if (!content) {
        return content.error().not_found ? RefValue{RefValue::State::Absent, {}} : RefValue{};
    }
    std::string_view rest = *content;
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
    if (line.starts_with(kSymrefPrefix)) {
        return read_ref_at_depth(dirs, std::string_view(line).substr(kSymrefPrefix.size()),
                                 depth + 1);
    }
    return {};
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
    std::string line;
    if (!uses_files(dirs) || read_one_line(dirs.git_dir / "HEAD", line) != Read::Ok) {
        return {};
    }
    if (is_full_commit_id(line)) {
        return {HeadFile::Kind::Detached, line};
    }
    if (line.starts_with(kSymrefPrefix) && line.size() > kSymrefPrefix.size()) {
        return {HeadFile::Kind::Branch, line.substr(kSymrefPrefix.size())};
    }
    return {};
}

RefValue read_ref_files(const GitDirs& dirs, std::string_view ref_name) {
    return read_ref_at_depth(dirs, ref_name, 0);
}

}  // namespace qel
