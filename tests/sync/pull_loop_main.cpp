// A program that pulls one working copy over and over for a while, for the
// tests that run several pulls of one clone at once. One line per pull on
// standard output: "ok", or "failed <step>: <message>". With 0 seconds it
// pulls exactly once.
//
//     pull_loop <branch> <worktree> <seconds>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <qel_sync/sync/pull.hpp>

namespace {

const char* step_name(qel::PullStep step) {
    switch (step) {
        case qel::PullStep::Checks:
            return "checks";
        case qel::PullStep::Lock:
            return "lock";
        case qel::PullStep::Recovery:
            return "recovery";
        case qel::PullStep::Stash:
            return "stash";
        case qel::PullStep::Fetch:
            return "fetch";
        case qel::PullStep::Rebase:
            return "rebase";
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: pull_loop <branch> <worktree> <seconds>\n", stderr);
        return 2;
    }
    const std::string branch = argv[1];
    const std::filesystem::path worktree = argv[2];
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[3]));
    bool first = true;
    while (first || std::chrono::steady_clock::now() < end) {
        first = false;
        const qel::PullReport report = qel::pull_branch(branch, worktree, qel::PullBranchOptions{});
        std::string line = "ok";
        if (!report.result) {
            std::string message = qel::to_string(report.result.error());
            for (char& c : message) {
                c = c == '\n' ? ' ' : c;
            }
            line = std::string("failed ") +
                   (report.failed_step ? step_name(*report.failed_step) : "(no step)") + ": " +
                   message;
        }
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
    return 0;
}
