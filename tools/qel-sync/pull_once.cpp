#include "pull_once.hpp"

#include <optional>

#include <qel_sync/git/run_git.hpp>
#include <qel_sync/sync/pull.hpp>

#include "error_text.hpp"

namespace qel::cli {

namespace {

// The same bound the pull gives each of its own git commands.
constexpr Duration kQueryLimit = Duration::from_secs(30);

// The newest stash entry's commit, or nothing when there is none (or it
// cannot be read; then no stash note is given).
std::optional<std::string> stash_tip(const std::filesystem::path& directory) {
    auto tip = run_git({"-C", directory, "rev-parse", "--quiet", "--verify", "refs/stash"},
                       std::nullopt, kQueryLimit);
    if (!tip || tip->empty()) {
        return std::nullopt;
    }
    return std::move(tip).value();
}

// A directory for a command the user may copy: quoted when it holds
// anything a shell would split or expand.
std::string for_shell(const std::string& text) {
    const bool plain = !text.empty() && text.find_first_not_of(
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789/\\._-:+,=@") == std::string::npos;
    return plain ? text : '"' + text + '"';
}

}  // namespace

PullOutcome pull_once(const PullTarget& target) {
    PullOutcome outcome;
    const std::optional<std::string> stash_before = stash_tip(target.directory);
    const PullResult pulled = pull_branch(target.branch, target.directory);
    if (!pulled) {
        outcome.message =
            target.shown + ": " + target.branch + " not pulled: " + plain_words(pulled.error());
        return outcome;
    }

    outcome.succeeded = true;
    auto head = run_git({"-C", target.directory, "rev-parse", "--short", "HEAD"}, std::nullopt,
                        kQueryLimit);
    outcome.message = target.shown + ": " + target.branch + " up to date" +
                      (head && !head->empty() ? " at " + *head : std::string());
    const std::optional<std::string> stash_after = stash_tip(target.directory);
    if (stash_after && stash_after != stash_before) {
        outcome.message +=
            "; local changes were put in the stash (stash@{0}), get them back with "
            "`git -C " +
            for_shell(target.shown) + " stash pop`";
    }
    return outcome;
}

}  // namespace qel::cli
