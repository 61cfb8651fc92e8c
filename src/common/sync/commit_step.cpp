#include "commit_step.hpp"

#include <string_view>
#include <system_error>
#include <vector>

#include <qel_sync/git/git_words.hpp>
#include <qel_sync/sync/editor_files.hpp>

#include "commit_lookup.hpp"
#include "commit_selection.hpp"
#include "host_name.hpp"
#include "shown_path.hpp"
#include "timestamp.hpp"

namespace qel {

namespace {

namespace fs = std::filesystem;

// The top of the working copy: the first directory upwards from `worktree`
// that holds ".git", as git finds it.
fs::path working_copy_top(const fs::path& worktree) {
    std::error_code error;
    fs::path at = fs::absolute(worktree, error);
    if (error) {
        return worktree;
    }
    for (fs::path dir = at;; dir = dir.parent_path()) {
        if (entry_exists(dir / ".git")) {
            return dir;
        }
        if (dir == dir.parent_path()) {
            return at;
        }
    }
}

bool says_identity_unknown(const GitError& error) {
    return git_says(error, GitSaying::NoIdentity);
}

// Whether the working copy's git configuration says editor and system
// files sync like any other; unset (git config exits 1) or not a boolean:
// they do not.
bool editor_files_sync(const GitRunner& git) {
    auto value = git({"config", "--type=bool", "--get", std::string(kSyncEditorFilesKey)});
    return value && value->starts_with("true");
}

// The changed paths the sync considers, and the untracked editor and
// system files it leaves out without a word: they are no one's work, and a
// line about a swap file each round would teach people to skip the line.
struct Candidates {
    std::vector<std::string> paths;
    std::vector<std::string> editor_files;
    // Whether a path must still be able to match the editor file patterns
    // in the add: a tracked file of such a name changed, or the
    // configuration says they sync.
    bool names_may_sync = false;
};

Candidates sort_changes(const GitRunner& git, const std::vector<ChangedPath>& changed) {
    Candidates sorted;
    bool any_untracked = false;
    for (const ChangedPath& change : changed) {
        if (is_editor_or_system_file(change.path)) {
            any_untracked = any_untracked || change.untracked;
            sorted.names_may_sync = sorted.names_may_sync || !change.untracked;
        }
    }
    // The configuration is read only when it matters, so that an ordinary
    // sync runs no git for it.
    const bool all_sync = any_untracked && editor_files_sync(git);
    sorted.names_may_sync = sorted.names_may_sync || all_sync;
    for (const ChangedPath& change : changed) {
        if (!all_sync && change.untracked && is_editor_or_system_file(change.path)) {
            sorted.editor_files.push_back(change.path);
        } else {
            sorted.paths.push_back(change.path);
        }
    }
    return sorted;
}

std::string identity_refusal(const fs::path& worktree) {
    return "fatal: no git identity is configured for " + shown_path(worktree) +
           ", so its changes were not committed; set one with\n"
           "  git config --global user.name \"Your Name\"\n"
           "  git config --global user.email \"you@example.com\"\n"
           "(or without --global, in that repository only), then sync again\n";
}

}  // namespace

std::string default_commit_message() {
    return "qel-sync: changes from " + host_name() + " at " + now_rfc3339();
}

Result<LocalCommit, GitError> commit_local_changes(const GitRunner& git, const GitDirs& dirs,
                                                   const CommitSettings& settings) {
    const fs::path& worktree = git.worktree();
    auto status = git({"status", "--porcelain=v2", "-z", "--no-renames",
                           "--untracked-files=all", "--ignore-submodules=all"});
    if (!status) {
        return unexpected(std::move(status).error());
    }
    const Candidates changes = sort_changes(git, changed_paths(*status));
    if (changes.paths.empty()) {
        return LocalCommit{};
    }
    Selection selection =
        select_paths(working_copy_top(worktree), dirs.git_dir, changes.paths,
                     {settings.max_file_size, settings.settle, settings.settle_bound},
                     fs::file_time_type::clock::now());
    LocalCommit made;
    made.left_out = std::move(selection.left_out);
    if (selection.committed.empty()) {
        return made;
    }

    // Only what was selected is added (deletions included); a path git
    // cannot read is left out by --ignore-errors instead of failing the rest.
    // An editor file made since the status (vim opening a note) is left out
    // by its name.
    auto added = git.run({"add", "--all", "--ignore-errors", "--pathspec-from-file=-",
                          "--pathspec-file-nul"},
                         pathspec_without(made.left_out, changes.editor_files,
                                          !changes.names_may_sync));
    if (!added) {
        const auto* nonzero = std::get_if<Nonzero>(&added.error());
        const std::vector<std::string> unaddable =
            nonzero != nullptr ? paths_git_could_not_add(nonzero->stderr_text)
                               : std::vector<std::string>{};
        if (unaddable.empty()) {
            return unexpected(std::move(added).error());
        }
        for (const std::string& path : unaddable) {
            made.left_out.push_back({path, SyncLeftOut::Why::CannotAdd});
        }
    }
    // useConfigOnly: without user.name and user.email git would make up an
    // identity from the account and host names, and the commit would carry
    // it for good.
    auto committed = git({"-c", "user.useConfigOnly=true", "commit", "--quiet",
                              "-m", settings.message});
    if (!committed) {
        // The files went back to what HEAD holds between the status and the
        // add: nothing is staged, and nothing is wrong.
        if (git({"diff", "--cached", "--quiet"})) {
            return made;
        }
        // What the add staged goes back to unstaged, as it was; the files
        // themselves are not touched.
        (void)git({"reset", "--quiet"});
        if (says_identity_unknown(committed.error())) {
            return unexpected(GitError{Nonzero{identity_refusal(worktree),
                                               std::get<Nonzero>(committed.error()).exit_code}});
        }
        return unexpected(std::move(committed).error());
    }
    made.commit = commit_of(git, dirs, "HEAD");
    made.files = selection.committed.size();
    return made;
}

}  // namespace qel
