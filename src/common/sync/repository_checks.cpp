#include "repository_checks.hpp"

#include <utility>
#include <variant>

#include <qel_sync/sync/branch_name.hpp>
#include <qel_sync/text/utf8.hpp>

#include "ref_files.hpp"
#include "shown_path.hpp"

namespace qel {

namespace fs = std::filesystem;

// git's die() shows control characters other than tab and line feed as '?',
// so that a hostile name cannot drive the terminal.
std::string as_git_shows_it(std::string_view name) {
    std::string shown = decode_utf8_lossy(name);
    for (char& c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t' && c != '\n') || byte == 0x7f) {
            c = '?';
        }
    }
    return shown;
}

GitError refusal(std::string_view branch, std::string_view why) {
    return Nonzero{"fatal: refusing to pull '" + as_git_shows_it(branch) +
                   "': " + std::string(why) + "\n"};
}

// Refuses what no pull may act on, before any git command runs.
std::optional<GitError> argument_refusal(std::string_view branch, const fs::path& worktree) {
    // The branch comes from outside. As a bare fetch argument, "--upload-pack=..."
    // would make git run a command and "a:b" would become a refspec that
    // overwrites a local ref, so anything git would not take as a branch name
    // stops here, before any command runs, with git's own wording.
    if (!is_valid_branch_name(branch)) {
        return Nonzero{"fatal: '" + as_git_shows_it(branch) + "' is not a valid branch name\n"};
    }
    // `git -C ""` stays in the current directory, so an empty path would
    // stash and rebase whatever repository the process happens to run in.
    if (worktree.empty()) {
        return Nonzero{"fatal: no working copy path given\n"};
    }
    // Cut short at the NUL, the path would name another directory.
    if (holds_nul(worktree)) {
        return Nonzero{"fatal: the working copy path holds a NUL byte\n"};
    }
    return std::nullopt;
}

// Where git keeps the working copy's state. Found on disk as git finds it,
// upwards from the path given (a directory below the top of the working
// copy included); for any other layout (a ".git" file this cannot read, a
// repository that is not found on disk) git is asked once.
Result<RepositoryPlace, GitError> find_repository(const GitRunner& git) {
    RepositoryPlace place = locate_repository(git.worktree());
    if (place.kind != RepositoryPlace::Kind::Unknown) {
        return place;
    }
    auto answer = git({"rev-parse", "--is-bare-repository", "--absolute-git-dir"});
    if (!answer) {
        return unexpected(std::move(answer).error());
    }
    const std::string_view text = *answer;
    const std::size_t line_end = text.find('\n');
    const std::string_view bare =
        line_end == std::string_view::npos ? text : text.substr(0, line_end);
    const std::string_view git_dir = line_end == std::string_view::npos
                                         ? std::string_view{}
                                         : trim_white_space(text.substr(line_end + 1));
    if ((bare != "true" && bare != "false") || git_dir.empty()) {
        return unexpected(GitError{Nonzero{"fatal: git did not name the git directory of '" +
                                           shown_path(git.worktree()) + "'\n"}});
    }
    place.kind = bare == "true" ? RepositoryPlace::Kind::Bare : RepositoryPlace::Kind::WorkingCopy;
    place.dirs = git_dirs_from(path_from_utf8(git_dir));
    return place;
}

// Empty when `ref` is `refs/heads/<branch>`; otherwise why the pull stops.
std::optional<CheckStop> branch_mismatch(std::string_view branch, std::string_view ref) {
    if (ref.starts_with(kHeadsPrefix) && ref.substr(kHeadsPrefix.size()) == branch) {
        return std::nullopt;
    }
    const std::string_view shown =
        ref.starts_with(kHeadsPrefix) ? ref.substr(kHeadsPrefix.size()) : ref;
    return CheckStop{
        refusal(branch, "the working copy has '" + as_git_shows_it(shown) + "' checked out")};
}

// Empty when HEAD is `refs/heads/<branch>`; otherwise what the caller
// should see. HEAD is read from the git directory where it is a plain file;
// git is asked where it is not (another ref store).
std::optional<CheckStop> head_mismatch(std::string_view branch, const GitRunner& git,
                                       const GitDirs& dirs) {
    const HeadFile head = read_head_file(dirs);
    if (head.kind == HeadFile::Kind::Branch) {
        return branch_mismatch(branch, head.value);
    }
    if (head.kind == HeadFile::Kind::Detached) {
        return CheckStop{refusal(branch, "the working copy has a detached HEAD")};
    }
    auto asked = git({"symbolic-ref", "--quiet", "HEAD"});
    if (!asked) {
        // With --quiet, a HEAD that is not a branch is an exit code and no
        // words; anything else (git missing, a time-out) is returned as it
        // came, since no pull could go on from there.
        const auto* nonzero = std::get_if<Nonzero>(&asked.error());
        if (nonzero != nullptr && trim_white_space(nonzero->stderr_text).empty()) {
            return CheckStop{refusal(branch, "the working copy has a detached HEAD")};
        }
        return CheckStop{std::move(asked).error(), false};
    }
    return branch_mismatch(branch, *asked);
}

}  // namespace qel
