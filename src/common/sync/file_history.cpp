#include <qel_sync/sync/history.hpp>

#include <charconv>
#include <set>

#include "history_log.hpp"
#include "working_copy.hpp"

namespace qel {

namespace {

std::optional<std::uint64_t> count_of(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::vector<std::string> split_keeping_empty(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = text.find(separator, at);
        parts.emplace_back(text.substr(at, end == std::string_view::npos ? end : end - at));
        if (end == std::string_view::npos) {
            return parts;
        }
        at = end + 1;
    }
}

// One commit of `git log --raw --numstat -z` for one file.
struct LoggedChange {
    FileVersion version;
    std::string blob;  // the new side's object; empty for a deletion
    bool merge = false;
};

std::optional<LoggedChange> read_change(std::string_view record) {
    const std::vector<std::string> tokens = split_keeping_empty(record, '\0');
    std::optional<LoggedCommit> commit = read_logged_commit(tokens.front());
    if (!commit) {
        return std::nullopt;
    }
    LoggedChange change;
    change.version.commit = commit->hash;
    change.version.time = commit->time;
    change.version.machine = commit->machine;
    change.merge = commit->merge;
    bool raw_seen = false;
    bool numstat_seen = false;
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        std::string_view token = tokens[i];
        while (!token.empty() && token.front() == '\n') {
            token.remove_prefix(1);
        }
        if (token.starts_with(':') && !raw_seen) {
            // ":<old mode> <new mode> <old oid> <new oid> <status>", then
            // the path, or the old and new paths of a rename or copy.
            const std::vector<std::string> fields = split_keeping_empty(token.substr(1), ' ');
            if (fields.size() < 5 || fields[4].empty() || i + 1 >= tokens.size()) {
                return std::nullopt;
            }
            const char status = fields[4].front();
            const bool two_paths = status == 'R' || status == 'C';
            i += two_paths ? 2 : 1;
            if (i >= tokens.size()) {
                return std::nullopt;
            }
            change.version.path = tokens[i];
            change.version.deleted = status == 'D';
            if (!change.version.deleted) {
                change.blob = fields[3];
            }
            raw_seen = true;
        } else if (token.find('\t') != std::string_view::npos && !numstat_seen) {
            const std::vector<std::string> fields = split_keeping_empty(token, '\t');
            if (fields.size() < 3) {
                return std::nullopt;
            }
            change.version.added = count_of(fields[0]);
            change.version.removed = count_of(fields[1]);
            if (fields[2].empty()) {
                i += 2;  // a rename: the old and the new path follow
            }
            numstat_seen = true;
        }
    }
    if (!raw_seen) {
        return std::nullopt;
    }
    return change;
}

}  // namespace

Result<std::vector<FileVersion>, std::string> history_of(const WorkingCopy& copy,
                                                         const std::string& path,
                                                         Duration step_limit) {
    const GitRunner git(copy.top, step_limit);
    auto log = git.bytes(
        {"log", "--follow", "--format=" + std::string(kLoggedCommitFormat), "--raw", "--numstat",
         "--no-abbrev", "-z", "--diff-merges=first-parent", "HEAD", "--", path},
        std::nullopt);
    if (!log) {
        return unexpected(git_problem(log.error()));
    }
    std::vector<LoggedChange> changes;
    for (const std::string& record : split_keeping_empty(*log, '\x1e')) {
        if (record.empty()) {
            continue;
        }
        if (std::optional<LoggedChange> change = read_change(record)) {
            changes.push_back(std::move(*change));
        }
    }
    // A merge that took one side's version whole shows that side's own
    // commit already (--follow keeps every merge git's history
    // simplification would have left out).
    std::set<std::string> own_blobs;
    for (const LoggedChange& change : changes) {
        if (!change.merge) {
            own_blobs.insert(change.blob);
        }
    }
    std::erase_if(changes, [&](const LoggedChange& change) {
        return change.merge && own_blobs.contains(change.blob);
    });
    if (changes.empty()) {
        return unexpected("'" + path + "' has no history in this working copy's branch");
    }
    std::string blobs;
    for (const LoggedChange& change : changes) {
        if (!change.blob.empty()) {
            blobs += change.blob + "\n";
        }
    }
    auto sizes = git.run({"cat-file", "--batch-check=%(objectsize)"}, blobs);
    if (!sizes) {
        return unexpected(git_problem(sizes.error()));
    }
    const std::vector<std::string> size_lines = split_keeping_empty(*sizes, '\n');
    std::size_t next = 0;
    std::vector<FileVersion> versions;
    for (LoggedChange& change : changes) {
        if (!change.blob.empty() && next < size_lines.size()) {
            change.version.size = count_of(size_lines[next++]);
        }
        versions.push_back(std::move(change.version));
    }
    return versions;
}

Result<std::vector<FileVersion>, std::string> file_history(const std::filesystem::path& from,
                                                           std::string_view given,
                                                           Duration step_limit) {
    auto named = find_named_path(from, given, step_limit);
    if (!named) {
        return unexpected(std::move(named).error());
    }
    const WorkingCopy& copy = named->copy;
    const std::string& path = named->path;
    return history_of(copy, path, step_limit);
}

}  // namespace qel
