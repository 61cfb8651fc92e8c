// Pushes that collide at origin, on real repositories through a path
// remote: a push that another machine's push overtook while origin was
// receiving it ("cannot lock ref ... but expected", "failed to update
// ref"), or that was to make a branch another machine's push had just made,
// is fetched, merged and pushed again in the same sync, with a random pause
// before each new try, and is never a failure; the number of tries is
// bounded, so that a remote that refuses every push as a race is a failure
// after exactly 5; a hook's refusal is a failure at once, whatever it says.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qel_sync/sync/sync_branch.hpp>
#include <qel_sync/tamber/settings_store.hpp>

#include "push_race_repos.hpp"
#include "sync_fixtures/git_fixtures.hpp"

namespace qel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::git_stdout;
using testing::read_text_normalized;
using testing::write_bytes;

using PushRaces = testing::PushRaceGit;

bool on_origin(const std::vector<std::string>& subjects, const std::string& subject) {
    return std::find(subjects.begin(), subjects.end(), subject) != subjects.end();
}

void expect_nothing_recorded() {
    const SyncSettings record = load_sync_settings();
    EXPECT_EQ(record.consecutive_failures, 0u);
    EXPECT_FALSE(record.last_failure_reason.has_value());
    EXPECT_FALSE(record.next_retry_after_ts.has_value());
}

// The laptop's push waits at origin while the desktop's lands: git refuses
// the laptop's with "cannot lock ref" once it goes on. The laptop's sync
// fetches the desktop's commit, merges it and pushes again, after one
// pause of the first try's length; it succeeds, and nothing is recorded.
TEST_F(PushRaces, PushOvertakenWhileOriginReceivedItIsPushedAgainInTheSameSync) {
    make_clones({"laptop", "desktop"});

    const std::vector<HeldSync> held = sync_while_held({"laptop"}, "desktop");
    const SyncReport& laptop = held.at(0).report;
    ASSERT_TRUE(laptop.result) << to_string(laptop.result.error());
    // The held push, the desktop's, the laptop's again.
    EXPECT_EQ(pushes_sent(), 3u);
    ASSERT_EQ(held[0].pauses.size(), 1u);
    EXPECT_GE(held[0].pauses[0], 25ms);
    EXPECT_LE(held[0].pauses[0], 50ms);
    EXPECT_EQ(laptop.pulled_commits, 1u);
    EXPECT_EQ(laptop.pushed_commits, 2u);  // its own and the merge
    EXPECT_EQ(git_stdout(clone("laptop"), {"rev-parse", "HEAD"}), origin_tip());
    const std::vector<std::string> subjects = origin_subjects();
    EXPECT_TRUE(on_origin(subjects, "laptop"));
    EXPECT_TRUE(on_origin(subjects, "desktop"));
    EXPECT_EQ(read_text_normalized(clone("laptop") / "desktop.txt"), "from the desktop\n");
    expect_nothing_recorded();
}

// Three machines at once: two pushes wait at origin while the third lands,
// then both are refused together and try again together, racing each other
// too. Both succeed within their tries, nothing is recorded, and one more
// sync each leaves all three with origin's commit and every file.
TEST_F(PushRaces, ThreeMachinesPushingAtOnceAllSucceed) {
    make_clones({"laptop", "desktop", "tablet"});

    const std::vector<HeldSync> held = sync_while_held({"laptop", "desktop"}, "tablet");
    for (std::size_t i = 0; i < held.size(); ++i) {
        SCOPED_TRACE(i == 0 ? "laptop" : "desktop");
        ASSERT_TRUE(held[i].report.result) << to_string(held[i].report.result.error());
        EXPECT_GE(held[i].pauses.size(), 1u);
    }
    // The held two, the third, then each again; a third time for the one
    // that lost to the other again, unless git's own check refused it first.
    EXPECT_GE(pushes_sent(), 5u);
    EXPECT_LE(pushes_sent(), 6u);
    const std::vector<std::string> subjects = origin_subjects();
    for (const char* machine : {"laptop", "desktop", "tablet"}) {
        EXPECT_TRUE(on_origin(subjects, machine)) << machine;
    }
    expect_nothing_recorded();
    for (const char* machine : {"laptop", "desktop", "tablet"}) {
        ASSERT_TRUE(sync(machine).result) << machine;
    }
    for (const char* machine : {"laptop", "desktop", "tablet"}) {
        SCOPED_TRACE(machine);
        EXPECT_EQ(git_stdout(clone(machine), {"rev-parse", "HEAD"}), origin_tip());
        for (const char* file : {"laptop", "desktop", "tablet"}) {
            EXPECT_EQ(read_text_normalized(clone(machine) / (std::string(file) + ".txt")),
                      "from the " + std::string(file) + "\n");
        }
    }
    expect_nothing_recorded();
}

// Two machines make the same branch, which origin lacks, at once: the
// second push to create it is refused ("cannot lock ref ...: reference
// already exists"); that sync fetches the branch the other made, merges it
// and pushes, and nothing is recorded.
TEST_F(PushRaces, BranchTwoMachinesCreateAtOnceIsMergedAndPushedInTheSameSync) {
    make_clones({"laptop", "desktop"});
    for (const char* machine : {"laptop", "desktop"}) {
        testing::git_ok(clone(machine), {"checkout", "-q", "-b", "ideas"});
    }
    branch_ = "ideas";

    const std::vector<HeldSync> held = sync_while_held({"laptop"}, "desktop");
    const SyncReport& laptop = held.at(0).report;
    ASSERT_TRUE(laptop.result) << to_string(laptop.result.error());
    EXPECT_EQ(pushes_sent(), 3u);
    EXPECT_EQ(held[0].pauses.size(), 1u);
    EXPECT_EQ(git_stdout(clone("laptop"), {"rev-parse", "HEAD"}), origin_tip());
    const std::vector<std::string> subjects = origin_subjects();
    EXPECT_TRUE(on_origin(subjects, "laptop"));
    EXPECT_TRUE(on_origin(subjects, "desktop"));
    expect_nothing_recorded();
}

// The bound: a remote whose branch moves under every push refuses each as a
// lost race; the sync pushes exactly 5 times, pausing 4 times, each pause
// in its try's window, and then records git's refusal as its failure. A
// hook that declines, though it prints a race's words, is a failure after
// one push and no pause.
TEST_F(PushRaces, RemoteThatRefusesEveryPushIsAFailureAfterExactlyFiveTries) {
    struct Case {
        const char* what;
        bool moves_the_branch;  // otherwise: declines with a race's words
        std::size_t pushes;
        std::size_t pauses;
        const char* reason;
    };
    const Case cases[] = {
        {"a branch that moves under every push", true, 5, 4, "failed to update ref"},
        {"a hook that declines", false, 1, 0, "pre-receive hook declined"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        use_place(c.what);
        make_clones({"laptop"});
        if (c.moves_the_branch) {
            move_branch_under_every_push();
        } else {
            install_hook(origin(), "pre-receive",
                         std::string("#!/bin/sh\necho push >>") + kPushCount +
                             "\necho \"error: cannot lock ref 'refs/heads/" + branch_ +
                             "': is at 1a but expected 2b\" >&2\nexit 1\n");
        }
        write_bytes(clone("laptop") / "note.txt", "a note\n");
        std::vector<std::chrono::milliseconds> pauses;

        const SyncReport report = sync("laptop", recording_pauses(pauses, "a note"));
        ASSERT_FALSE(report.result);
        EXPECT_EQ(report.failed_step, PullStep::Push);
        EXPECT_EQ(pushes_sent(), c.pushes);
        ASSERT_EQ(pauses.size(), c.pauses);
        for (std::size_t k = 0; k < pauses.size(); ++k) {
            EXPECT_GE(pauses[k], 25ms * (1 << k)) << "before try " << k + 2;
            EXPECT_LE(pauses[k], 50ms * (1 << k)) << "before try " << k + 2;
        }
        const SyncSettings record = load_sync_settings();
        EXPECT_EQ(record.consecutive_failures, 1u);
        ASSERT_TRUE(record.last_failure_reason.has_value());
        EXPECT_NE(record.last_failure_reason->find(c.reason), std::string::npos)
            << *record.last_failure_reason;
        EXPECT_EQ(git_stdout(clone("laptop"), {"log", "--format=%s", "--grep=^a note$"}), "a note");
        ASSERT_TRUE(save_sync_settings(SyncSettings{}));  // a clean record for the next case
    }
}

}  // namespace
}  // namespace qel
