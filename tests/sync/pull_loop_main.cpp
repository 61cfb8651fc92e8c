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
                   (report.failed_step ? std::string(qel::step_name(*report.failed_step))
                                       : "(no step)") +
                   ": " + message;
        }
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
    return 0;
}
