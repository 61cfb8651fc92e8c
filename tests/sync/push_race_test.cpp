// Which refused pushes are a race lost to another machine's push (fetched,
// merged and pushed again in the same sync) and which are a refusal a
// person must see: git's standard error as git and the hosted forges print
// it, status lines copied from real pushes.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include <qel_sync/git/git_words.hpp>

#include "sync/push_retry_pause.hpp"

namespace qel {
namespace {

using namespace std::chrono_literals;

TEST(PushRace, OriginsBranchMovingUnderThePushIsARaceAndNothingElseIs) {
    struct Case {
        const char* what;
        std::string said;
        bool race;
    };
    const Case cases[] = {
        {"git's check before sending: origin has a commit we lack",
         "To /tmp/o.git\n ! [rejected]        main -> main (fetch first)\nerror: failed to push "
         "some refs to '/tmp/o.git'\nhint: Updates were rejected because the remote contains "
         "work that you do\n",
         true},
        {"git's check before sending: not a fast-forward",
         "To https://h/r.git\n ! [rejected]        main -> main (non-fast-forward)\nerror: "
         "failed to push some refs to 'https://h/r.git'\n",
         true},
        {"another push landed while ours was received (a path remote, git daemon)",
         "remote: error: cannot lock ref 'refs/heads/main': is at "
         "7cd56c3f621111649ea416614df63ae830a234bc but expected "
         "18d9b8325ef342517d1d8b966fe3b7d12d731725        \nTo git://127.0.0.1:9418/o.git\n ! "
         "[remote rejected] main -> main (failed to update ref)\nerror: failed to push some refs "
         "to 'git://127.0.0.1:9418/o.git'\n",
         true},
        {"the same with CR LF line ends",
         "To /o.git\r\n ! [remote rejected] main -> main (failed to update ref)\r\n", true},
        {"GitHub",
         "To https://github.com/o/r.git\n ! [remote rejected] main -> main (cannot lock ref "
         "'refs/heads/main': is at 98bf7e54a615d7e23cbcf8688d22c4099a1d2240 but expected "
         "00da1b358846ae9a8ffa71b34eb1e330e3a37e3d)\nerror: failed to push some refs to "
         "'https://github.com/o/r.git'\n",
         true},
        {"GitHub, two pushes creating the branch",
         " ! [remote rejected] ideas -> ideas (cannot lock ref 'refs/heads/ideas': reference "
         "already exists)\n",
         true},
        {"GitLab",
         "To https://gitlab.example/r.git\n ! [remote rejected] HEAD -> main (incorrect old value "
         "provided)\nerror: failed to push some refs to 'https://gitlab.example/r.git'\n",
         true},
        {"Gitea",
         "remote: error: cannot lock ref 'refs/heads/main': is at 1a but expected 2b\nTo "
         "/data/r.git\n ! [remote rejected] main -> main (failed to update ref)\n",
         true},
        {"Bitbucket's bare status after git's words",
         "remote: error: cannot lock ref 'refs/heads/main': is at 1a but expected 2b\n ! [remote "
         "rejected] main -> main (failed)\n",
         true},
        {"git before 2.x",
         "remote: error: failed to lock refs/heads/master\n ! [remote rejected] "
         "master -> master (failed to lock)\n",
         true},
        {"a hook that declines", " ! [remote rejected] main -> main (pre-receive hook declined)\n",
         false},
        {"a hook that declines after printing a race's words",
         "remote: error: cannot lock ref 'refs/heads/main': is at 1a but expected 2b\nTo /o.git\n "
         "! [remote rejected] main -> main (pre-receive hook declined)\n",
         false},
        {"an update hook that declines", " ! [remote rejected] main -> main (hook declined)\n",
         false},
        {"a hook printing a status line of its own",
         "remote:  ! [remote rejected] main -> main (failed to update ref)\n ! [remote rejected] "
         "main -> main (pre-receive hook declined)\n",
         false},
        {"a branch that cannot be made beside another",
         " ! [remote rejected] a/b -> a/b (cannot lock ref 'refs/heads/a/b': 'refs/heads/a' "
         "exists; cannot create 'refs/heads/a/b')\n",
         false},
        {"a protected branch (GitLab)",
         "remote: GitLab: You are not allowed to push code to protected branches on this "
         "project.\n ! [remote rejected] main -> main (pre-receive hook declined)\n",
         false},
        {"a protected branch (GitHub)",
         "remote: error: GH006: Protected branch update failed for refs/heads/main.\n ! [remote "
         "rejected] main -> main (protected branch hook declined)\n",
         false},
        {"no permission",
         "remote: Permission to o/r.git denied to someone.\nfatal: unable to access "
         "'https://github.com/o/r.git/': The requested URL returned error: 403\n",
         false},
        {"a tag that exists", " ! [rejected]        v1 -> v1 (already exists)\n", false},
        {"a push that needs force", " ! [rejected]        main -> main (needs force)\n", false},
        {"the network", "fatal: unable to access 'https://h/r.git/': Could not resolve host: h\n",
         false},
        {"nothing", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(push_lost_race(c.said), c.race) << c.what << ":\n" << c.said;
    }
}

// Before retry k, a pause in [w/2, w] with w = 50 ms * 2^(k-1): growing,
// random within each window, and short in all.
TEST(PushRetryPause, GrowsWithEachTryWithinItsWindow) {
    struct Case {
        int retry;
        double draw;
        std::chrono::milliseconds pause;
    };
    const Case cases[] = {
        {1, 0.0, 25ms},  {1, 0.5, 37ms},  {1, 1.0, 50ms},   {2, 0.0, 50ms},    {2, 1.0, 100ms},
        {3, 0.0, 100ms}, {3, 1.0, 200ms}, {4, 0.0, 200ms},  {4, 0.999, 399ms}, {4, 1.0, 400ms},
        {0, 1.0, 50ms},  {4, 7.0, 400ms}, {4, -1.0, 200ms},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(push_retry_pause(c.retry, c.draw), c.pause)
            << "retry " << c.retry << ", draw " << c.draw;
    }
}

// Draws spread over [0, 1] (two syncs started at once must not pause
// alike), and two sources made one after the other draw apart.
TEST(PushRetryPause, DrawsSpreadAndDifferBetweenSources) {
    PauseDraws draws;
    int low = 0;
    int high = 0;
    for (int i = 0; i < 1000; ++i) {
        const double draw = draws.next();
        ASSERT_GE(draw, 0.0);
        ASSERT_LE(draw, 1.0);
        low += draw < 0.25 ? 1 : 0;
        high += draw > 0.75 ? 1 : 0;
    }
    EXPECT_GT(low, 150);
    EXPECT_GT(high, 150);
    PauseDraws first;
    PauseDraws second;
    bool differ = false;
    for (int i = 0; i < 4; ++i) {
        differ = differ || first.next() != second.next();
    }
    EXPECT_TRUE(differ);
}

}  // namespace
}  // namespace qel
