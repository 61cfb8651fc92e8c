#pragma once

// Real repositories in which pushes collide at origin: a pre-receive hook on
// the bare origin that holds chosen pushes until the test lets them go (so
// that another machine's push lands while they are being received, and git
// refuses them with "cannot lock ref ... but expected"), one that moves
// origin's branch under every push, and the count of pushes origin was
// sent. The hooks are shell scripts run by git's side: on the Windows lane
// that is the Linux git behind the relay, so they run there too.

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <qel_sync/sync/sync_branch.hpp>

#include "sync_fixtures/file_bytes.hpp"
#include "sync_git_repos.hpp"

namespace qel::testing {

class PushRaceGit : public SyncBranchGit {
  protected:
    // Every hook here first counts the push in this file of origin's.
    static constexpr const char* kPushCount = "qel-test-pushes";

    // The first `holds` pushes origin is sent wait in its pre-receive hook
    // until release() (at most 20 s, so that a test that went wrong still
    // ends); each one that waits says so by creating "qel-test-held-<n>".
    void hold_pushes(int holds) {
        for (int n = 1; n <= holds; ++n) {
            write_bytes(origin() / ("qel-test-hold-" + std::to_string(n)), "");
        }
        install_hook(origin(), "pre-receive",
                     std::string("#!/bin/sh\n"
                                 "echo push >>") +
                         kPushCount +
                         "\n"
                         "for slot in qel-test-hold-*; do\n"
                         "  [ -e \"$slot\" ] || continue\n"
                         "  n=${slot#qel-test-hold-}\n"
                         "  mv \"$slot\" \"qel-test-taken-$n\" 2>/dev/null || continue\n"
                         "  : >\"qel-test-held-$n\"\n"
                         "  i=0\n"
                         "  while [ ! -e qel-test-release ] && [ $i -lt 400 ]; do\n"
                         "    sleep 0.05; i=$((i + 1))\n"
                         "  done\n"
                         "  break\n"
                         "done\n"
                         "exit 0\n");
    }

    void release() { write_bytes(origin() / "qel-test-release", ""); }

    // Whether `n` of the held pushes are waiting, within 20 s.
    bool pushes_held(int n) const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            int held = 0;
            for (int i = 1; i <= n; ++i) {
                held += std::filesystem::exists(origin() / ("qel-test-held-" + std::to_string(i)))
                            ? 1
                            : 0;
            }
            if (held == n) {
                return true;
            }
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // A pre-receive hook that commits onto origin's branch itself before it
    // lets each push through, as another machine's push landing at that
    // moment would: git then refuses every push with "cannot lock ref ...:
    // is at <the hook's> but expected <the one the push was based on>".
    void move_branch_under_every_push() {
        install_hook(origin(), "pre-receive",
                     std::string("#!/bin/sh\n"
                                 "echo push >>") +
                         kPushCount +
                         "\n"
                         "unset GIT_QUARANTINE_PATH GIT_OBJECT_DIRECTORY "
                         "GIT_ALTERNATE_OBJECT_DIRECTORIES\n"
                         "export GIT_AUTHOR_NAME=hook GIT_AUTHOR_EMAIL=hook@example.invalid\n"
                         "export GIT_COMMITTER_NAME=hook GIT_COMMITTER_EMAIL=hook@example.invalid\n"
                         "tip=$(git rev-parse refs/heads/" +
                         branch_ +
                         ") || exit 1\n"
                         "moved=$(git commit-tree -p \"$tip\" -m 'another machine' "
                         "\"$tip^{tree}\") || exit 1\n"
                         "git update-ref refs/heads/" +
                         branch_ + " \"$moved\" \"$tip\" || exit 1\n");
    }

    // How many pushes origin's hook was sent.
    std::size_t pushes_sent() const {
        const std::optional<std::string> log = try_read_bytes(origin() / kPushCount);
        std::size_t lines = 0;
        for (char c : log.value_or("")) {
            lines += c == '\n' ? 1 : 0;
        }
        return lines;
    }

    // Options whose pauses between push tries are recorded in `pauses`
    // (which must outlive the sync) and taken at once.
    static SyncBranchOptions recording_pauses(std::vector<std::chrono::milliseconds>& pauses,
                                              const std::string& message) {
        SyncBranchOptions options;
        options.message = message;
        options.pause_before_push_retry = [&pauses](std::chrono::milliseconds pause) {
            pauses.push_back(pause);
        };
        return options;
    }

    // A sync of each of `held` on a thread of its own, their pushes held
    // (hold_pushes(held.size())); once all of them wait at origin, a sync of
    // `lands`, whose push lands meanwhile; then they are let go. Each machine
    // commits a file named after it first, with its name as the message.
    // Returns the held syncs' reports and pauses, in the order of `held`.
    struct HeldSync {
        SyncReport report;
        std::vector<std::chrono::milliseconds> pauses;
    };
    std::vector<HeldSync> sync_while_held(const std::vector<std::string>& held,
                                          const std::string& lands) {
        for (const std::string& name : held) {
            write_bytes(clone(name) / (name + ".txt"), "from the " + name + "\n");
        }
        write_bytes(clone(lands) / (lands + ".txt"), "from the " + lands + "\n");
        hold_pushes(static_cast<int>(held.size()));
        std::vector<HeldSync> results(held.size());
        std::vector<std::thread> threads;
        for (std::size_t i = 0; i < held.size(); ++i) {
            threads.emplace_back([this, &results, &held, i] {
                const SyncBranchOptions options = recording_pauses(results[i].pauses, held[i]);
                results[i].report = sync(held[i], options);
            });
        }
        const bool all_held = pushes_held(static_cast<int>(held.size()));
        SyncReport landed;
        if (all_held) {
            std::vector<std::chrono::milliseconds> pauses;
            landed = sync(lands, recording_pauses(pauses, lands));
        }
        release();
        for (std::thread& thread : threads) {
            thread.join();
        }
        EXPECT_TRUE(all_held) << "origin's hook never held every push";
        EXPECT_TRUE(landed.result) << (landed.result ? "" : to_string(landed.result.error()));
        return results;
    }
};

}  // namespace qel::testing
