// Which failures a watch retries as soon as origin answers (the network's)
// and which keep the recorded schedule (a person must act): git's, curl's
// and ssh's own words as they print them, given either as the error a sync
// returned or as the words a record keeps (`last_failure_reason`).

#include <string>
#include <variant>

#include <gtest/gtest.h>

#include <qel_sync/sync/failure_kind.hpp>

namespace qel {
namespace {

TEST(FailureKind, TheNetworkIsToldFromWhatNeedsAPerson) {
    using Said = std::variant<GitError, const char*>;
    struct Case {
        Said said;
        SyncFailureKind kind;
    };
    const auto git = [](const char* text) { return Said{GitError{Nonzero{text}}}; };
    constexpr auto Network = SyncFailureKind::Network;
    constexpr auto NeedsPerson = SyncFailureKind::NeedsPerson;
    const Case cases[] = {
        // The error a sync returned.
        {GitError{Timeout{}}, Network},
        {git("fatal: unable to access 'https://example.invalid/r.git/': Could not resolve host: "
             "example.invalid\n"),
         Network},
        {git("ssh: connect to host example.invalid port 22: Connection refused\r\nfatal: Could "
             "not read from remote repository.\n"),
         Network},
        {git("ssh: Could not resolve hostname example.invalid: Temporary failure in name "
             "resolution\n"),
         Network},
        {git("fatal: unable to access 'https://h/r.git/': Failed to connect to h port 443 after 2 "
             "ms: Network is unreachable\n"),
         Network},
        {git("fatal: unable to connect to example.invalid:\nexample.invalid[0: 192.0.2.1]: "
             "errno=No route to host\n"),
         Network},
        {git("fatal: the remote end hung up unexpectedly\n"), Network},
        {git("fatal: unable to access 'https://h/r.git/': Timeout was reached\n"), Network},
        {git("fatal: Authentication failed for 'https://h/r.git/'\n"), NeedsPerson},
        {git("git@h: Permission denied (publickey).\r\nfatal: Could not read from remote "
             "repository.\n"),
         NeedsPerson},
        {git("git@h: Permission denied (publickey).\r\nfatal: the remote end hung up "
             "unexpectedly\n"),
         NeedsPerson},
        {git("fatal: could not read Username for 'https://h': terminal prompts disabled\n"),
         NeedsPerson},
        {git("remote: Repository not found.\nfatal: repository 'https://h/r.git/' not found\n"),
         NeedsPerson},
        {git("fatal: '/gone.git' does not appear to be a git repository\n"), NeedsPerson},
        // A path remote where nothing is now: a drive or share not mounted.
        {git("fatal: origin is the path '/media/usb/notes.git', which is not there now: a drive "
             "or share that is not mounted, or a repository moved or deleted\n"),
         Network},
        {git(" ! [remote rejected] main -> main (pre-receive hook declined)\n"), NeedsPerson},
        {git("fatal: origin's main was rewritten: ...\n"), NeedsPerson},
        {GitError{SpawnFailed{}}, NeedsPerson},
        {git("fatal: something nobody foresaw\n"), NeedsPerson},
        {git(""), NeedsPerson},
        // The words a record keeps, read back by a watch that restarts.
        {"nonzero: fatal: unable to access 'https://git.example/n.git/': Could not resolve host: "
         "git.example",
         Network},
        {"nonzero: ssh: Could not resolve hostname git.example: Temporary failure in name "
         "resolution\nfatal: Could not read from remote repository.",
         Network},
        {"nonzero: fatal: unable to access 'http://127.0.0.1:1/n.git/': Failed to connect to "
         "127.0.0.1 port 1 after 0 ms: Couldn't connect to server",
         Network},
        {"nonzero: ssh: connect to host git.example port 22: Connection refused", Network},
        {"nonzero: ssh: connect to host git.example port 22: Connection timed out", Network},
        {"nonzero: ssh: connect to host git.example port 22: Network is unreachable", Network},
        {"nonzero: fatal: unable to access 'https://git.example/n.git/': Operation timed out "
         "after 30000 milliseconds",
         Network},
        {"nonzero: fatal: read error: Connection reset by peer", Network},
        {"nonzero: fatal: origin is the path 'E:\\notes.git', which is not there now: a drive "
         "or share that is not mounted, or a repository moved or deleted",
         Network},
        {"timeout", Network},
        {"git did not finish within its time limit and was stopped", Network},
        {"nonzero: fatal: Authentication failed for 'https://git.example/n.git/'", NeedsPerson},
        {"nonzero: git@git.example: Permission denied (publickey).\nfatal: Could not read from "
         "remote repository.",
         NeedsPerson},
        {"remote-404", NeedsPerson},
        {"nonzero: fatal: unable to access 'https://git.example/n.git/': The requested URL "
         "returned error: 403",
         NeedsPerson},
        {"nonzero: ! [rejected]        main -> main (non-fast-forward)", NeedsPerson},
        {"nonzero: ! [remote rejected] main -> main (pre-receive hook declined)", NeedsPerson},
        {"spawn-failed", NeedsPerson},
        {"", NeedsPerson},
    };
    for (const Case& c : cases) {
        if (const auto* error = std::get_if<GitError>(&c.said)) {
            EXPECT_EQ(failure_kind_of(*error), c.kind) << to_string(*error);
        } else {
            const char* text = std::get<const char*>(c.said);
            EXPECT_EQ(failure_kind_of_text(text), c.kind) << text;
        }
    }
}

}  // namespace
}  // namespace qel
