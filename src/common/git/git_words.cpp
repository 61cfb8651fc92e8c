#include <qel_sync/git/git_words.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <variant>

namespace qel {

namespace {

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

// What git, curl and ssh write when the remote could not be reached at all,
// in lower case. "unable to access" alone is not here: curl says it for a
// refused password too.
constexpr auto kNetworkTexts = std::to_array<std::string_view>({
    "could not resolve host",                // curl, and ssh's "hostname"
    "temporary failure in name resolution",  // ssh, getaddrinfo
    "name or service not known",             // ssh, getaddrinfo
    "connection refused",                    // curl, ssh, git://
    "connection timed out",                  // curl, ssh
    "operation timed out",                   // curl
    "network is unreachable",                // curl, ssh
    "no route to host",                      // curl, ssh
    "connection reset",                      // a dropped link ("... by peer")
    "unable to look up",                     // git:// ("unable to look up <host>")
    "failed to connect",                     // curl: "Failed to connect to ..."
    "could not connect to server",           // curl
    "unable to connect",                     // git:// ("unable to connect to host")
    "the remote end hung up unexpectedly",   // a link dropped mid-transfer
    "timeout",                               // curl's "Timeout was reached"; the record's word
    "did not finish within its time limit",  // the tool's sentence for a git stopped in time
    "which is not there now",                // origin's path, an unmounted drive or share
});

// A reached remote that refused, in lower case. "was rewritten" is the
// library's own sentence for a rewritten origin (integrate_step.cpp), read
// back from the record.
constexpr auto kRefusedTexts = std::to_array<std::string_view>({
    "authentication failed",
    "permission denied",
    "could not read username",
    "repository not found",
    "does not appear to be a git repository",
    "hook declined",
    "was rewritten",
});

// What hosting services print when the repository behind a remote is gone.
constexpr auto kRemoteGoneTexts = std::to_array<std::string_view>({
    "Repository not found",
    "remote: Repository",
    "HTTP 404",
    "404 Not Found",
});

// What git and ssh print when they would have had to ask.
constexpr auto kHttpCredentialTexts = std::to_array<std::string_view>({
    "terminal prompts disabled",
    "could not read Username",
    "could not read Password",
    "Authentication failed",
    "HTTP Basic: Access denied",
    "The requested URL returned error: 401",
    "The requested URL returned error: 403",
});
constexpr auto kSshKeyTexts = std::to_array<std::string_view>({
    "Permission denied (publickey",
    "Permission denied, please try again",
    "passphrase",
});

// What says that nothing is at the remote's address, from git (a path, a
// git:// daemon), curl and the hosting services.
constexpr auto kNoRepositoryTexts = std::to_array<std::string_view>({
    "not found",
    "does not appear to be a git repository",
    "does not exist",
    "No such file or directory",
    "returned error: 404",
});

// git's words when it has no name or address to commit with.
constexpr auto kNoIdentityTexts = std::to_array<std::string_view>({
    "auto-detection is disabled",
    "Please tell me who you are",
    "empty ident name",
});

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

bool says_word(std::string_view text, std::string_view word) {
    return text.find(word) != std::string_view::npos;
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

bool git_says(std::string_view text, GitSaying what) {
    switch (what) {
        case GitSaying::NetworkAway:
            return holds_any(lower(text), kNetworkTexts);
        case GitSaying::RemoteRefused:
            return holds_any(lower(text), kRefusedTexts);
        case GitSaying::RemoteGone:
            return holds_any(text, kRemoteGoneTexts);
        case GitSaying::NotARepository:
            return says_word(text, "does not appear to be a git repository");
        case GitSaying::HookDeclined:
            return says_word(lower(text), "hook declined");
        case GitSaying::RejectedNonFastForward:
            return says_word(text, "non-fast-forward") || says_word(text, "[rejected]");
        case GitSaying::LostPushRace:
            return push_lost_race(text);
        case GitSaying::MissingRemoteRef:
            return says_word(text, "couldn't find remote ref");
        case GitSaying::WouldBeOverwritten:
            return says_word(text, "would be overwritten");
        case GitSaying::NotUpToDate:
            return says_word(text, "not uptodate");
        case GitSaying::UnstagedChanges:
            return says_word(text, "unstaged changes");
        case GitSaying::NoIdentity:
            return holds_any(text, kNoIdentityTexts);
        case GitSaying::UnknownHostKey:
            return says_word(text, "Host key verification failed");
        case GitSaying::SshKeyRefused:
            return holds_any(text, kSshKeyTexts);
        case GitSaying::CredentialsNeeded:
            return holds_any(text, kHttpCredentialTexts);
        case GitSaying::AuthenticationNeeded:
            return git_says(text, GitSaying::CredentialsNeeded) ||
                   git_says(text, GitSaying::SshKeyRefused) ||
                   git_says(text, GitSaying::UnknownHostKey) ||
                   says_word(text, "Permission denied");
        case GitSaying::NoRepositoryThere:
            return holds_any(text, kNoRepositoryTexts);
        case GitSaying::CouldNotReadFromRemote:
            return says_word(text, "Could not read from remote repository");
    }
    return false;
}

std::string without_git_advice(std::string_view text) {
    std::string kept;
    bool first = true;
    while (true) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        if (!line.starts_with("hint:")) {
            if (!first) {
                kept += '\n';
            }
            first = false;
            kept += line;
        }
        if (end == std::string_view::npos) {
            return kept;
        }
        text.remove_prefix(end + 1);
    }
}

std::vector<std::string> paths_git_could_not_add(std::string_view git_stderr) {
    std::vector<std::string> paths;
    const auto between = [&](std::string_view line, std::string_view open, std::string_view close) {
        if (!line.starts_with(open)) {
            return;
        }
        const std::size_t end = line.rfind(close);
        if (end != std::string_view::npos && end > open.size()) {
            paths.emplace_back(line.substr(open.size(), end - open.size()));
        }
    };
    while (!git_stderr.empty()) {
        const std::size_t end = git_stderr.find('\n');
        const std::string_view line = git_stderr.substr(0, end);
        git_stderr =
            end == std::string_view::npos ? std::string_view{} : git_stderr.substr(end + 1);
        between(line, "error: open(\"", "\"):");
        between(line, "error: unable to index file '", "'");
    }
    return paths;
}

MergeNote merge_note_of(std::string_view type) {
    // merge-ort's short descriptions of each conflict type.
    if (type == "CONFLICT (file/directory)") {
        return MergeNote::FileAndFolder;
    }
    if (type == "CONFLICT (distinct modes)") {
        return MergeNote::DistinctModes;
    }
    if (type == "CONFLICT (rename/rename)") {
        return MergeNote::RenamedToTwoNames;
    }
    if (type == "CONFLICT (directory rename suggested)") {
        return MergeNote::DirectoryRenameSuggested;
    }
    return MergeNote::Other;
}

bool git_says(const GitError& error, GitSaying what) {
    const auto* nonzero = std::get_if<Nonzero>(&error);
    return nonzero != nullptr && git_says(nonzero->stderr_text, what);
}

}  // namespace qel
