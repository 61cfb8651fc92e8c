#include "watch/file_event_filter.hpp"

#include <set>
#include <string_view>
#include <variant>

#include <qel_sync/sync/editor_files.hpp>

namespace qel::cli {

namespace {

// More editor files than this in one batch are not named one by one on a
// command line; a sync decides.
constexpr std::size_t kMostNamed = 100;

// Whether any of `paths` is one git does not ignore.
bool any_not_ignored(const std::filesystem::path& worktree, const std::vector<std::string>& paths,
                     Duration limit) {
    if (paths.empty()) {
        return false;
    }
    std::string input;
    for (const std::string& path : paths) {
        input += path;
        input += '\0';
    }
    const GitResult ignored =
        run_git({"-C", worktree, "check-ignore", "--stdin", "-z"}, std::string_view(input), limit);
    if (!ignored) {
        // Exit code 1 with nothing said: none of them is ignored. Any other
        // failure: git cannot tell, and a sync decides.
        return true;
    }
    std::set<std::string, std::less<>> dropped;
    std::string_view rest(*ignored);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\0');
        dropped.emplace(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    for (const std::string& path : paths) {
        if (!dropped.contains(path)) {
            return true;
        }
    }
    return false;
}

// Unset, or anything but true: the list applies.
bool editor_files_sync(const std::filesystem::path& worktree, Duration limit) {
    const GitResult value = run_git(
        {"-C", worktree, "config", "--type=bool", "--get", std::string(kSyncEditorFilesKey)},
        std::nullopt, limit);
    return value && value->starts_with("true");
}

bool any_tracked(const std::filesystem::path& worktree, const std::vector<std::string>& paths,
                 Duration limit) {
    // A GitArg only refers to its text: the pathspecs live here.
    std::vector<std::string> pathspecs;
    pathspecs.reserve(paths.size());
    for (const std::string& path : paths) {
        pathspecs.push_back(":(literal)" + path);
    }
    std::vector<GitArg> args{"-C", worktree, "ls-files", "-z", "--"};
    args.insert(args.end(), pathspecs.begin(), pathspecs.end());
    const GitResult tracked = run_git(args, std::nullopt, limit);
    return !tracked || !tracked->empty();
}

}  // namespace

bool names_a_path_to_sync(const std::filesystem::path& worktree,
                          const std::vector<std::string>& paths, Duration limit) {
    std::vector<std::string> others;
    std::vector<std::string> editor_files;
    for (const std::string& path : paths) {
        (is_editor_or_system_file(path) ? editor_files : others).push_back(path);
    }
    if (any_not_ignored(worktree, others, limit)) {
        return true;
    }
    if (editor_files.empty()) {
        return false;
    }
    if (editor_files.size() > kMostNamed || any_tracked(worktree, editor_files, limit)) {
        return true;
    }
    return editor_files_sync(worktree, limit) && any_not_ignored(worktree, editor_files, limit);
}

bool working_copy_changed(const std::filesystem::path& worktree, Duration limit) {
    const GitResult status =
        // --no-optional-locks: a look must never hold the index lock that a
        // person's own git at the same moment needs.
        run_git({"-C", worktree, "--no-optional-locks", "status", "--porcelain", "-z",
                 "--untracked-files=all"},
                std::nullopt, limit);
    if (!status) {
        return true;
    }
    // "XY <path>\0" a record; a rename's record has its source after it, but
    // any record that is not "?? " is a change already.
    bool editor_files_only = false;
    std::string_view rest(*status);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\0');
        const std::string_view record = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (!record.starts_with("?? ") || !is_editor_or_system_file(record.substr(3))) {
            return true;
        }
        editor_files_only = true;
    }
    return editor_files_only && editor_files_sync(worktree, limit);
}

}  // namespace qel::cli
