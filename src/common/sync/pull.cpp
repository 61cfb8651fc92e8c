#include "sync/pull.hpp"

#include <string>

#include "git/text.hpp"
#include "sync/rebase_recovery.hpp"
#include "sync/sync_outcome.hpp"

namespace qel {

namespace {

constexpr Duration kStepLimit = Duration::from_secs(30);

bool is_forbidden_ref_char(unsigned char c) {
    switch (c) {
        case ' ':
        case '~':
        case '^':
        case ':':
        case '?':
        case '*':
        case '[':
        case '\\':
            return true;
        default:
            return c < 0x20 || c == 0x7f;
    }
}

bool is_valid_component(std::string_view component) {
    return !component.empty() && !component.starts_with('.') && !component.ends_with(".lock");
}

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

}  // namespace

bool is_valid_branch_name(std::string_view name) {
    // Plain names only: the "@{-1}" and "@{upstream}" shorthands that
    // `git check-ref-format --branch` expands are refused by the "@{" rule.
    // A lone "@" stands for HEAD in a refspec, so it is refused as well.
    if (name.empty() || name.starts_with('-') || name == "HEAD" || name == "@") {
        return false;
    }
    // The name travels to git as UTF-8 text; bytes that are not UTF-8 could
    // not reach it unchanged on every platform.
    if (!is_valid_utf8(name)) {
        return false;
    }
    if (name.find("..") != std::string_view::npos || name.find("@{") != std::string_view::npos) {
        return false;
    }
    for (const char c : name) {
        if (is_forbidden_ref_char(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    if (name.ends_with('.')) {
        return false;
    }
    std::string_view rest = name;
    while (true) {
        const auto slash = rest.find('/');
        if (!is_valid_component(rest.substr(0, slash))) {
            return false;
        }
        if (slash == std::string_view::npos) {
            return true;
        }
        rest = rest.substr(slash + 1);
    }
}

PullResult pull_branch(std::string_view branch, const std::filesystem::path& worktree) {
    // The branch comes from outside. As a bare fetch argument, "--upload-pack=..."
    // would make git run a command and "a:b" would become a refspec that
    // overwrites a local ref, so anything git would not take as a branch name
    // stops here, before any command runs, with git's own wording.
    if (!is_valid_branch_name(branch)) {
        return unexpected(GitError{
            Nonzero{"fatal: '" + as_git_shows_it(branch) + "' is not a valid branch name\n"}});
    }

    (void)recover_interrupted_rebase(worktree);

    // Nothing to stash, or no repository at all: the fetch below reports
    // what matters.
    (void)run_git({"-C", worktree, "stash", "--include-untracked"}, std::nullopt, kStepLimit);

    auto fetched = run_git({"-C", worktree, "fetch", "origin", branch}, std::nullopt, kStepLimit);
    if (!fetched) {
        return unexpected(std::move(fetched).error());
    }

    const std::string target = "origin/" + std::string(branch);
    const auto rebased =
        run_git({"-C", worktree, "rebase", "-X", "theirs", target}, std::nullopt, kStepLimit);
    record_sync_outcome(rebased);
    if (!rebased) {
        return unexpected(rebased.error());
    }
    return {};
}

}  // namespace qel
