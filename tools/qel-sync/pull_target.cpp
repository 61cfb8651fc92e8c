#include "pull_target.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <system_error>
#include <variant>

#include <qel_sync/git/run_git.hpp>
#include <qel_sync/sync/checked_out_branch.hpp>
#include <qel_sync/text/utf8.hpp>

#include "arguments.hpp"
#include "error_text.hpp"
#include "shown_text.hpp"

namespace qel::cli {

namespace {

constexpr std::string_view kBranchRefPrefix = "refs/heads/";

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return in.bad() ? std::nullopt : std::optional<std::string>(std::move(content));
}

// A pull that stopped on a conflict leaves HEAD detached in the middle of a
// rebase; the branch being rebased is the one the next pull must take up
// (its recovery aborts the rebase first). git keeps its name in head-name.
std::optional<std::string> branch_under_rebase(const std::filesystem::path& directory,
                                               Duration limit) {
    for (const char* state : {"rebase-merge/head-name", "rebase-apply/head-name"}) {
        auto file =
            run_git({"-C", directory, "rev-parse", "--path-format=absolute", "--git-path", state},
                    std::nullopt, limit);
        if (!file || file->empty()) {
            continue;
        }
        const std::optional<std::string> content = read_small_file(path_from_argument(*file));
        if (!content || !is_valid_utf8(*content)) {
            continue;
        }
        const std::string_view ref = trim_white_space(*content);
        if (ref.starts_with(kBranchRefPrefix) && ref.size() > kBranchRefPrefix.size()) {
            return std::string(ref.substr(kBranchRefPrefix.size()));
        }
    }
    return std::nullopt;
}

// git keeps BISECT_START in the git directory from `git bisect start` to
// `git bisect reset`.
bool bisect_under_way(const std::filesystem::path& directory, Duration limit) {
    auto file = run_git(
        {"-C", directory, "rev-parse", "--path-format=absolute", "--git-path", "BISECT_START"},
        std::nullopt, limit);
    if (!file || file->empty()) {
        return false;
    }
    std::error_code ignored;
    return std::filesystem::exists(path_from_argument(*file), ignored);
}

Result<std::string, std::string> checked_out_branch(const std::filesystem::path& directory,
                                                    Duration limit) {
    // Most of the time HEAD is a plain file naming a branch, and reading it
    // spares each sync a git process; anything else is git's to tell.
    const CheckedOutBranch head = read_checked_out_branch(directory);
    if (head.kind == CheckedOutBranch::Kind::Branch) {
        return head.name;
    }
    // Not --short: where a tag shares the branch's name, git shortens to
    // "heads/<branch>", which names no branch.
    auto branch =
        run_git({"-C", directory, "symbolic-ref", "--quiet", "HEAD"}, std::nullopt, limit);
    if (branch && branch->starts_with(kBranchRefPrefix) &&
        branch->size() > kBranchRefPrefix.size()) {
        return branch->substr(kBranchRefPrefix.size());
    }
    if (branch && !branch->empty()) {
        return unexpected("HEAD names " + shown_name(*branch) +
                          ", which is not a branch; name the branch");
    }
    // --quiet: a detached HEAD is exit code 1 with nothing on standard error.
    const auto* nonzero = branch ? nullptr : std::get_if<Nonzero>(&branch.error());
    if (nonzero == nullptr || !nonzero->stderr_text.empty()) {
        return unexpected(branch ? std::string("git named no branch for HEAD")
                                 : plain_words(branch.error()));
    }
    if (std::optional<std::string> rebased = branch_under_rebase(directory, limit)) {
        return std::move(*rebased);
    }
    // A bisect detaches HEAD at each commit it tests; that, not a detached
    // HEAD as such, is what the user has to end.
    if (bisect_under_way(directory, limit)) {
        return unexpected(
            std::string("a bisect is under way (HEAD is detached at the commit it tests), so "
                        "there is no checked-out branch to pull; end it with `git bisect reset` "
                        "and pull again"));
    }
    return unexpected(
        std::string("HEAD is detached, so there is no checked-out branch to pull; name the "
                    "branch"));
}

}  // namespace

Duration git_limit(std::chrono::seconds timeout) {
    return Duration::from_secs(static_cast<std::uint64_t>(timeout.count()));
}

Result<PullTarget, std::string> resolve_pull_target(const PullOptions& options) {
    PullTarget target;
    if (options.directory) {
        target.directory = path_from_argument(*options.directory);
        target.shown = *options.directory;
    } else {
        target.directory = std::filesystem::current_path();
        target.shown = path_as_text(target.directory);
    }
    target.timeout = options.timeout;
    target.restore_local_changes = options.restore_local_changes;
    if (options.branch) {
        target.branch = *options.branch;
        return target;
    }
    auto branch = checked_out_branch(target.directory, git_limit(target.timeout));
    if (!branch) {
        return unexpected(shown_name(target.shown) + ": " + branch.error());
    }
    target.branch = std::move(branch).value();
    return target;
}

}  // namespace qel::cli
