#include <qel_sync/sync/history.hpp>

#include <charconv>
#include <set>

#include "conflict_copy.hpp"
#include "history_log.hpp"
#include "working_copy.hpp"

namespace qel {

Result<std::vector<DeletedFile>, std::string> deleted_files(const std::filesystem::path& from,
                                                            std::string_view since,
                                                            Duration step_limit) {
    auto copy = find_working_copy(from, step_limit);
    if (!copy) {
        return unexpected(std::move(copy).error());
    }
    const GitRunner git(copy->top, step_limit);
    auto start = time_from_words(git, since);
    if (!start) {
        return unexpected(std::move(start).error());
    }
    const std::string max_age = "--max-age=" + std::to_string(start->time_since_epoch().count());
    auto log = git.bytes(
        {"log", "--diff-filter=D", max_age, "--format=" + std::string(kLoggedCommitFormat),
         "--name-only", "-z", "HEAD", "--"},
        std::nullopt);
    if (!log) {
        return unexpected(git_problem(log.error()));
    }
    auto present = git.bytes({"ls-tree", "-r", "-z", "--name-only", "HEAD"}, std::nullopt);
    if (!present) {
        return unexpected(git_problem(present.error()));
    }
    std::set<std::string> seen;
    for (std::string& path : nul_separated(*present)) {
        seen.insert(std::move(path));
    }
    std::vector<DeletedFile> deleted;
    std::string_view rest = *log;
    while (!rest.empty()) {
        const std::size_t start_of = rest.find('\x1e');
        if (start_of == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(start_of + 1);
        const std::size_t end = rest.find('\x1e');
        const std::string_view record = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        std::vector<std::string> tokens = nul_separated(record);
        if (tokens.empty()) {
            continue;
        }
        const std::optional<LoggedCommit> commit = read_logged_commit(tokens.front());
        if (!commit) {
            continue;
        }
        for (std::size_t i = 1; i < tokens.size(); ++i) {
            std::string path = tokens[i];
            while (!path.empty() && path.front() == '\n') {
                path.erase(path.begin());
            }
            // A conflict copy is deleted by its resolution, which
            // `resolve --undo` takes back: no lost note.
            if (path.empty() || !seen.insert(path).second || read_conflict_copy_path(path)) {
                continue;
            }
            const std::string before = commit->hash + "^";
            auto last = git({"rev-parse", before});
            auto size = git({"cat-file", "-s", before + ":" + path});
            std::uint64_t bytes = 0;
            if (size) {
                (void)std::from_chars(size->data(), size->data() + size->size(), bytes);
            }
            deleted.push_back(DeletedFile{path, commit->hash, commit->time, commit->machine,
                                          last ? *last : std::string(), bytes});
        }
    }
    return deleted;
}

}  // namespace qel
