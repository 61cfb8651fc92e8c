#include "failure_kind.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace qel::cli {

namespace {

// What git, curl and ssh print when the remote cannot be reached, compared
// without regard to case. "unable to access" alone is not here: curl says
// it for a refused password too.
constexpr std::array<std::string_view, 14> kNetworkTexts{
    "could not resolve host",                // curl, and ssh's "hostname"
    "temporary failure in name resolution",  // ssh, getaddrinfo
    "name or service not known",             // ssh, getaddrinfo
    "connection refused",                    // curl, ssh, git://
    "connection timed out",                  // curl, ssh
    "operation timed out",                   // curl
    "network is unreachable",                // curl, ssh
    "no route to host",                      // curl, ssh
    "failed to connect",                     // curl: "Failed to connect to ..."
    "connection reset by peer",              // a dropped link
    "could not connect to server",           // curl
    "timeout",                               // curl: "Timeout was reached"
    "did not finish within its time limit",  // the tool's own time limit
    "unable to connect",                     // git:// ("unable to connect to host")
};

std::string lowered(std::string_view text) {
    std::string low(text);
    std::transform(low.begin(), low.end(), low.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return low;
}

}  // namespace

FailureKind failure_kind(std::string_view text) {
    const std::string low = lowered(text);
    const bool network =
        std::any_of(kNetworkTexts.begin(), kNetworkTexts.end(),
                    [&](std::string_view known) { return low.find(known) != std::string::npos; });
    return network ? FailureKind::Network : FailureKind::NeedsPerson;
}

}  // namespace qel::cli
