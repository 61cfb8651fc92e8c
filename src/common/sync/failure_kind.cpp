#include <qel_sync/sync/failure_kind.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>

namespace qel {

namespace {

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
    "connection reset by peer",              // a dropped link
    "failed to connect",                     // curl: "Failed to connect to ..."
    "could not connect to server",           // curl
    "unable to connect",                     // git:// ("unable to connect to host")
    "the remote end hung up unexpectedly",   // a link dropped mid-transfer
    "timeout",                               // curl's "Timeout was reached"; the record's word
    "did not finish within its time limit",  // the tool's sentence for a git stopped in time
    "which is not there now",                // origin's path, an unmounted drive or share
});

// A reached remote that refused, in lower case: these win over a network
// text in the same message (ssh's "Permission denied" is followed by git's
// "hung up").
constexpr auto kPersonTexts = std::to_array<std::string_view>({
    "authentication failed",
    "permission denied",
    "could not read username",
    "repository not found",
    "does not appear to be a git repository",
    "hook declined",
    "was rewritten",
});

bool names_any(const std::string& low, const auto& texts) {
    return std::any_of(texts.begin(), texts.end(), [&](std::string_view known) {
        return low.find(known) != std::string::npos;
    });
}

}  // namespace

SyncFailureKind failure_kind_of_text(std::string_view text) {
    std::string low(text);
    std::transform(low.begin(), low.end(), low.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (names_any(low, kPersonTexts)) {
        return SyncFailureKind::NeedsPerson;
    }
    return names_any(low, kNetworkTexts) ? SyncFailureKind::Network : SyncFailureKind::NeedsPerson;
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
