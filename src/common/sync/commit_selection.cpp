#include "commit_selection.hpp"

#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include <qel_sync/sync/editor_files.hpp>

#include "git_dir.hpp"

namespace qel {

namespace {

namespace fs = std::filesystem;

constexpr const char* kDeferredFile = "qel-sync-deferred";

using Clock = fs::file_time_type::clock;

// "<ticks of the file clock>\t<path>\0" per deferred path.
std::map<std::string, long long> read_deferred(const fs::path& git_dir) {
    std::map<std::string, long long> deferred;
    std::ifstream in(git_dir / kDeferredFile, std::ios::binary);
    std::string record;
    while (std::getline(in, record, '\0')) {
        const std::size_t tab = record.find('\t');
        if (tab == std::string::npos) {
            continue;
        }
        try {
            deferred.emplace(record.substr(tab + 1), std::stoll(record.substr(0, tab)));
        } catch (const std::exception&) {
            // A damaged line only restarts that path's wait.
        }
    }
    return deferred;
}

void write_deferred(const fs::path& git_dir, const std::map<std::string, long long>& deferred) {
    std::error_code error;
    const fs::path file = git_dir / kDeferredFile;
    if (deferred.empty()) {
        fs::remove(file, error);
        return;
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (const auto& [path, since] : deferred) {
        out << since << '\t' << path << '\0';
    }
}

bool is_regular(const fs::path& file, std::error_code& error) {
    return fs::is_regular_file(fs::symlink_status(file, error));
}

}  // namespace

// Renames are not asked for, so each record is one path; its fields are
// separated by single spaces, and the path is the rest of the record: after
// 8 fields for an ordinary change ("1"), 10 for an unmerged path ("u"), 1
// for an untracked one ("?").
std::vector<ChangedPath> changed_paths(std::string_view status) {
    std::vector<ChangedPath> paths;
    while (!status.empty()) {
        const std::size_t end = status.find('\0');
        const std::string_view record = status.substr(0, end);
        status = end == std::string_view::npos ? std::string_view{} : status.substr(end + 1);
        int fields = 0;
        if (record.starts_with("1 ")) {
            fields = 8;
        } else if (record.starts_with("u ")) {
            fields = 10;
        } else if (record.starts_with("? ")) {
            fields = 1;
        } else {
            continue;
        }
        std::size_t at = 0;
        for (int i = 0; i < fields && at != std::string_view::npos; ++i) {
            at = record.find(' ', at);
            at = at == std::string_view::npos ? at : at + 1;
        }
        if (at != std::string_view::npos && at < record.size()) {
            paths.push_back({std::string(record.substr(at)), fields == 1});
        }
    }
    return paths;
}

Selection select_paths(const fs::path& top, const fs::path& git_dir,
                       const std::vector<std::string>& paths, const SelectionRules& rules,
                       fs::file_time_type now) {
    Selection selection;
    const bool settling = rules.settle.count() > 0;
    const std::map<std::string, long long> was_deferred =
        settling ? read_deferred(git_dir) : std::map<std::string, long long>{};
    std::map<std::string, long long> deferred;
    for (const std::string& path : paths) {
        if (path.ends_with('/')) {
            selection.left_out.push_back(
                {path.substr(0, path.size() - 1), SyncLeftOut::Why::OwnRepository});
            continue;
        }
        std::error_code error;
        const fs::path file = top / path_from_utf8(path);
        // A deleted file has neither size nor age: its deletion is committed.
        if (!is_regular(file, error)) {
            selection.committed.push_back(path);
            continue;
        }
        if (rules.max_file_size) {
            const std::uintmax_t size = fs::file_size(file, error);
            if (!error && size > *rules.max_file_size) {
                selection.left_out.push_back({path, SyncLeftOut::Why::TooLarge});
                continue;
            }
        }
        if (settling) {
            const fs::file_time_type written = fs::last_write_time(file, error);
            if (!error && now - written < rules.settle && now >= written - rules.settle) {
                const auto found = was_deferred.find(path);
                const long long since =
                    found != was_deferred.end() ? found->second : now.time_since_epoch().count();
                const auto waited = now.time_since_epoch() - Clock::duration(since);
                if (waited < rules.settle_bound) {
                    deferred.emplace(path, since);
                    selection.left_out.push_back({path, SyncLeftOut::Why::BeingWritten});
                    continue;
                }
            }
        }
        selection.committed.push_back(path);
    }
    if (settling && deferred != was_deferred) {
        write_deferred(git_dir, deferred);
    }
    return selection;
}

std::string pathspec_without(const std::vector<SyncLeftOut>& left_out,
                             const std::vector<std::string>& unsaid, bool editor_file_patterns) {
    // ":/" is the top of the working copy, wherever -C points inside it;
    // "literal" keeps '*' and '?' in a name from matching other paths.
    std::string pathspec = ":/";
    pathspec += '\0';
    const auto exclude = [&](const std::string& path) {
        pathspec += ":(top,exclude,literal)" + path;
        pathspec += '\0';
    };
    for (const SyncLeftOut& path : left_out) {
        exclude(path.path);
    }
    for (const std::string& path : unsaid) {
        exclude(path);
    }
    if (editor_file_patterns) {
        for (const std::string& pattern : editor_file_exclude_pathspecs()) {
            pathspec += pattern;
            pathspec += '\0';
        }
    }
    return pathspec;
}

}  // namespace qel
