// Which failures a watch retries as soon as origin answers (the network's)
// and which keep the recorded schedule (a person must act): git's, curl's
// and ssh's own words, as they print them.

#include <gtest/gtest.h>

#include "failure_kind.hpp"

namespace qel::cli {
namespace {

TEST(FailureKind, TellsTheNetworksFailuresFromThoseThatNeedAPerson) {
    struct Case {
        const char* text;
        FailureKind kind;
    };
    const Case cases[] = {
        {"nonzero: fatal: unable to access 'https://git.example/n.git/': Could not resolve host: "
         "git.example",
         FailureKind::Network},
        {"nonzero: ssh: Could not resolve hostname git.example: Temporary failure in name "
         "resolution\nfatal: Could not read from remote repository.",
         FailureKind::Network},
        {"nonzero: fatal: unable to access 'http://127.0.0.1:1/n.git/': Failed to connect to "
         "127.0.0.1 port 1 after 0 ms: Couldn't connect to server",
         FailureKind::Network},
        {"nonzero: ssh: connect to host git.example port 22: Connection refused",
         FailureKind::Network},
        {"nonzero: ssh: connect to host git.example port 22: Connection timed out",
         FailureKind::Network},
        {"nonzero: ssh: connect to host git.example port 22: Network is unreachable",
         FailureKind::Network},
        {"nonzero: fatal: unable to access 'https://git.example/n.git/': Operation timed out "
         "after 30000 milliseconds",
         FailureKind::Network},
        {"timeout", FailureKind::Network},
        {"nonzero: fatal: Authentication failed for 'https://git.example/n.git/'",
         FailureKind::NeedsPerson},
        {"nonzero: git@git.example: Permission denied (publickey).\nfatal: Could not read from "
         "remote repository.",
         FailureKind::NeedsPerson},
        {"remote-404", FailureKind::NeedsPerson},
        {"nonzero: fatal: unable to access 'https://git.example/n.git/': The requested URL "
         "returned error: 403",
         FailureKind::NeedsPerson},
        {"nonzero: ! [rejected]        main -> main (non-fast-forward)", FailureKind::NeedsPerson},
        {"nonzero: ! [remote rejected] main -> main (pre-receive hook declined)",
         FailureKind::NeedsPerson},
        {"spawn-failed", FailureKind::NeedsPerson},
        {"", FailureKind::NeedsPerson},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failure_kind(c.text), c.kind) << c.text;
    }
}

}  // namespace
}  // namespace qel::cli
