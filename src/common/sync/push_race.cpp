#include "push_race.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace qel {

namespace {

// The reasons git prints after " ! [rejected]" when its own check, before
// anything is sent, finds that origin's branch moved: "fetch first" (origin
// holds a commit this repository lacks), "non-fast-forward" (origin's commit
// is known here but is not in the branch). git's transport.c, on every
// remote.
constexpr auto kRejectedReasons = std::to_array<std::string_view>({
    "fetch first",
    "non-fast-forward",
});

// The reasons after " ! [remote rejected]" when origin accepted the push but
// another one moved the branch while it was being received, in lower case.
constexpr auto kRemoteRejectedReasons = std::to_array<std::string_view>({
    // git's own receive-pack, after "remote: error: cannot lock ref
    // 'refs/heads/<b>': is at <new> but expected <old>": a path remote,
    // git daemon, http-backend, ssh to a bare repository, and the forges that
    // run git's receive-pack themselves: GitLab (Gitaly) and Gitea/Forgejo
    // (tektoncd/pipelines-as-code#1410 shows Gitea's push giving it).
    "failed to update ref",
    // git 1.x's receive-pack: "remote: error: failed to lock
    // refs/heads/<b>", from a GitLab server of 2014 on the git mailing list
    // (mail-archive.com/git@vger.kernel.org/msg46467.html).
    "failed to lock",
    // GitLab's Gitaly when the old value of its reference transaction no
    // longer holds (akuity/kargo#5286: two concurrent pushes to GitLab).
    "incorrect old value provided",
});

// git's lock message itself: GitHub puts it in the status, "(cannot lock
// ref 'refs/heads/<b>': is at <new> but expected <old>)"
// (rustic-rs/rustic#236, slsa-framework/example-package#250); git says
// "...: reference already exists" when two pushes create one branch at once
// (Gitea's, tektoncd/pipelines-as-code#1410). Bitbucket has been quoted
// giving git's "remote: error: cannot lock ref ... but expected" line with a
// bare "(failed)" status (drivtu.com/?p=7130, on Bitbucket's ref errors), so
// the words count on a "remote:" line too, unless a hook declined: a hook
// may print anything.
constexpr std::string_view kCannotLock = "cannot lock ref";
constexpr auto kCannotLockBecause = std::to_array<std::string_view>({
    "but expected",
    "reference already exists",
});

std::string lower(std::string_view text) {
    std::string low(text);
    std::transform(low.begin(), low.end(), low.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return low;
}

bool holds_any(std::string_view text, const auto& words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view word) {
        return text.find(word) != std::string_view::npos;
    });
}

bool says_branch_moved(std::string_view text) {
    return text.find(kCannotLock) != std::string_view::npos && holds_any(text, kCannotLockBecause);
}

// The reason in the parentheses that end a status line, or empty.
std::string_view reason_of(std::string_view status) {
    while (!status.empty() && std::isspace(static_cast<unsigned char>(status.back()))) {
        status.remove_suffix(1);
    }
    if (status.empty() || status.back() != ')') {
        return {};
    }
    const std::size_t open = status.find('(');
    return open == std::string_view::npos ? std::string_view{}
                                          : status.substr(open + 1, status.size() - open - 2);
}

}  // namespace

bool push_lost_race(std::string_view git_stderr) {
    const std::string low = lower(git_stderr);
    bool remote_says_branch_moved = false;
    bool remote_rejected_not_by_a_hook = false;
    std::size_t at = 0;
    while (at < low.size()) {
        const std::size_t end = std::min(low.find('\n', at), low.size());
        std::string_view line = std::string_view(low).substr(at, end - at);
        at = end + 1;
        if (line.starts_with("remote:")) {
            remote_says_branch_moved = remote_says_branch_moved || says_branch_moved(line);
            continue;
        }
        if (const std::size_t marker = line.find("[rejected]"); marker != std::string_view::npos) {
            if (holds_any(reason_of(line.substr(marker)), kRejectedReasons)) {
                return true;
            }
            continue;
        }
        const std::size_t marker = line.find("[remote rejected]");
        if (marker == std::string_view::npos) {
            continue;
        }
        const std::string_view reason = reason_of(line.substr(marker));
        if (holds_any(reason, kRemoteRejectedReasons) || says_branch_moved(reason)) {
            return true;
        }
        remote_rejected_not_by_a_hook =
            remote_rejected_not_by_a_hook || reason.find("hook declined") == std::string_view::npos;
    }
    return remote_says_branch_moved && remote_rejected_not_by_a_hook;
}

}  // namespace qel
