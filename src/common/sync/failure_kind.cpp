#include <qel_sync/sync/failure_kind.hpp>

#include <string_view>

#include <qel_sync/git/git_words.hpp>

namespace qel {

SyncFailureKind failure_kind_of_text(std::string_view text) {
    // A reached remote's refusal wins over a network text in the same
    // message: ssh's "Permission denied" is followed by git's "hung up".
    if (git_says(text, GitSaying::RemoteRefused)) {
        return SyncFailureKind::NeedsPerson;
    }
    return git_says(text, GitSaying::NetworkAway) ? SyncFailureKind::Network
                                                  : SyncFailureKind::NeedsPerson;
}

SyncFailureKind failure_kind_of(const GitError& error) {
    if (std::holds_alternative<Timeout>(error)) {
        return SyncFailureKind::Network;
    }
    const auto* nonzero = std::get_if<Nonzero>(&error);
    if (nonzero == nullptr) {
        return SyncFailureKind::NeedsPerson;
    }
    return failure_kind_of_text(nonzero->stderr_text);
}

}  // namespace qel
