#include <qel_sync/sync/failure_kind.hpp>

#include <array>
#include <string_view>

namespace qel {

namespace {

// What git, curl and ssh write when the remote could not be reached at all.
// Texts of a reached remote that refused (authentication, "not found", a
// hook) are not here: they need a person.
constexpr std::array<std::string_view, 12> kNetworkTexts = {
    "Could not resolve host",
    "Could not resolve hostname",
    "Temporary failure in name resolution",
    "Name or service not known",
    "Connection refused",
    "Connection timed out",
    "Operation timed out",
    "Network is unreachable",
    "No route to host",
    "Connection reset by peer",
    "Failed to connect to",
    "the remote end hung up unexpectedly",
};

// A reached remote that refused: these win over a network text in the same
// message (ssh's "Permission denied" is followed by git's "hung up").
constexpr std::array<std::string_view, 7> kPersonTexts = {
    "Authentication failed",
    "Permission denied",
    "could not read Username",
    "Repository not found",
    "does not appear to be a git repository",
    "hook declined",
    "was rewritten",
};

}  // namespace

SyncFailureKind failure_kind_of(const GitError& error) {
    if (std::holds_alternative<Timeout>(error)) {
        return SyncFailureKind::Network;
    }
    const auto* nonzero = std::get_if<Nonzero>(&error);
    if (nonzero == nullptr) {
        return SyncFailureKind::NeedsPerson;
    }
    for (const std::string_view text : kPersonTexts) {
        if (nonzero->stderr_text.find(text) != std::string::npos) {
            return SyncFailureKind::NeedsPerson;
        }
    }
    for (const std::string_view text : kNetworkTexts) {
        if (nonzero->stderr_text.find(text) != std::string::npos) {
            return SyncFailureKind::Network;
        }
    }
    return SyncFailureKind::NeedsPerson;
}

}  // namespace qel
