// The push races of sync_push_races_git_test.cpp over the network
// protocols, each against a server on 127.0.0.1 that the test starts: a
// `git daemon` (git://) and `git http-backend` behind a small HTTP server
// (http://). There git's refusal reaches the client through the protocol's
// side band, the remote's words prefixed "remote: ", and a held push is
// refused with "remote: error: cannot lock ref ..." and "[remote rejected]
// ... (failed to update ref)". POSIX only: under Wine the test cannot start
// the Linux servers.

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qel_sync/sync/sync_branch.hpp>
#include <qel_sync/tamber/settings_store.hpp>

#include "git_daemon_posix.hpp"
#include "git_http_server_posix.hpp"
#include "push_race_repos.hpp"
#include "sync_fixtures/git_fixtures.hpp"

namespace qel {
namespace {

using namespace std::chrono_literals;
using testing::git_ok;
using testing::git_output;
using testing::git_stdout;
using testing::write_bytes;

enum class Protocol { Git, Http };

class ServedPushRaces : public testing::PushRaceGit,
                        public ::testing::WithParamInterface<Protocol> {
  protected:
    // The clones, each with origin at the server's URL of origin.git.
    void make_served_clones(const std::vector<std::string>& names) {
        make_clones(names);
        const std::filesystem::path logs = dir_.path() / "server-logs";
        std::string url;
        if (GetParam() == Protocol::Git) {
            daemon_ = std::make_unique<testing::GitDaemon>(place(), "origin.git", logs);
            url = daemon_->url("origin.git");
        } else {
            http_ = std::make_unique<testing::GitHttpServer>(place(), logs);
            url = http_->url("origin.git");
        }
        for (const std::string& name : names) {
            git_ok(clone(name), {"remote", "set-url", "origin", url});
        }
    }

    std::unique_ptr<testing::GitDaemon> daemon_;
    std::unique_ptr<testing::GitHttpServer> http_;
};

TEST_P(ServedPushRaces, PushOvertakenWhileOriginReceivedItIsPushedAgainInTheSameSync) {
    make_served_clones({"laptop", "desktop"});

    const std::vector<HeldSync> held = sync_while_held({"laptop"}, "desktop");
    const SyncReport& laptop = held.at(0).report;
    ASSERT_TRUE(laptop.result) << to_string(laptop.result.error());
    EXPECT_EQ(pushes_sent(), 3u);
    EXPECT_EQ(held[0].pauses.size(), 1u);
    EXPECT_EQ(git_stdout(clone("laptop"), {"rev-parse", "HEAD"}), origin_tip());
    const std::vector<std::string> subjects = origin_subjects();
    for (const char* subject : {"laptop", "desktop"}) {
        EXPECT_NE(std::find(subjects.begin(), subjects.end(), subject), subjects.end()) << subject;
    }
    const SyncSettings record = load_sync_settings();
    EXPECT_EQ(record.consecutive_failures, 0u);
    EXPECT_FALSE(record.last_failure_reason.has_value());
}

// The refusal over the protocol is in the words the library reads as a race
// (a plain git push shows them), and the bound holds there too: 5 pushes,
// then git's refusal is the recorded failure.
TEST_P(ServedPushRaces, RemoteThatRefusesEveryPushIsAFailureAfterExactlyFiveTries) {
    make_served_clones({"laptop", "desktop"});
    move_branch_under_every_push();
    testing::commit_file(clone("desktop"), "desktop.txt", "desktop\n", "desktop");
    const testing::CapturedOutput plain = git_output(clone("desktop"), {"push", "origin", branch_});
    EXPECT_FALSE(plain.success());
    EXPECT_NE(plain.err.find("remote: error: cannot lock ref 'refs/heads/" + branch_ + "'"),
              std::string::npos)
        << plain.err;
    EXPECT_NE(plain.err.find("[remote rejected]"), std::string::npos) << plain.err;
    EXPECT_NE(plain.err.find("(failed to update ref)"), std::string::npos) << plain.err;
    const std::size_t before = pushes_sent();
    write_bytes(clone("laptop") / "note.txt", "a note\n");
    std::vector<std::chrono::milliseconds> pauses;

    const SyncReport report = sync("laptop", recording_pauses(pauses, "a note"));
    ASSERT_FALSE(report.result);
    EXPECT_EQ(report.failed_step, PullStep::Push);
    EXPECT_EQ(pushes_sent() - before, 5u);
    EXPECT_EQ(pauses.size(), 4u);
    const SyncSettings record = load_sync_settings();
    EXPECT_EQ(record.consecutive_failures, 1u);
    ASSERT_TRUE(record.last_failure_reason.has_value());
    EXPECT_NE(record.last_failure_reason->find("failed to update ref"), std::string::npos)
        << *record.last_failure_reason;
}

INSTANTIATE_TEST_SUITE_P(Protocols, ServedPushRaces,
                         ::testing::Values(Protocol::Git, Protocol::Http),
                         [](const ::testing::TestParamInfo<Protocol>& info) {
                             return info.param == Protocol::Git ? "GitDaemon" : "HttpBackend";
                         });

}  // namespace
}  // namespace qel
