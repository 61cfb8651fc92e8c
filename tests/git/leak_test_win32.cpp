// Every way through the runner must give back what it took: handles,
// threads, and the child processes themselves.

#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// After windows.h, which it depends on.
#include <tlhelp32.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fake_git/fake_git_fixture.hpp"
#include "git/run_git.hpp"

namespace qel {
namespace {

using qel::testing::FakeGitDir;
using qel::testing::PathWithoutGit;

struct Snapshot {
    DWORD handles = 0;
    std::size_t threads = 0;
    std::size_t children = 0;
    bool operator==(const Snapshot&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Snapshot& s) {
    return out << "{handles " << s.handles << ", threads " << s.threads << ", children "
               << s.children << "}";
}

// Handle values are multiples of four and the lowest free one is reused, so
// probing the low range finds every open handle of a small process. (Wine's
// GetProcessHandleCount always reports 0.)
DWORD count_open_handles() {
    DWORD count = 0;
    DWORD flags = 0;
    for (ULONG_PTR value = 4; value < 0x10000; value += 4) {
        count += GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) ? 1 : 0;
    }
    return count;
}

Snapshot take_snapshot() {
    Snapshot snapshot;
    snapshot.handles = count_open_handles();
    const DWORD self = GetCurrentProcessId();
    const HANDLE tool = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD | TH32CS_SNAPPROCESS, 0);
    if (tool == INVALID_HANDLE_VALUE) {
        ADD_FAILURE() << "CreateToolhelp32Snapshot failed: " << GetLastError();
        return snapshot;
    }
    THREADENTRY32 thread{};
    thread.dwSize = sizeof(thread);
    for (BOOL more = Thread32First(tool, &thread); more; more = Thread32Next(tool, &thread)) {
        snapshot.threads += thread.th32OwnerProcessID == self;
    }
    PROCESSENTRY32W process{};
    process.dwSize = sizeof(process);
    for (BOOL more = Process32FirstW(tool, &process); more; more = Process32NextW(tool, &process)) {
        snapshot.children += process.th32ParentProcessID == self;
    }
    CloseHandle(tool);
    return snapshot;
}

// Threads that were joined may still be listed for a moment while the system
// tears them down; a leak never goes away, so waiting a little is safe.
Snapshot snapshot_settled_at(const Snapshot& expected) {
    Snapshot now = take_snapshot();
    for (int attempt = 0; attempt < 50 && !(now == expected); ++attempt) {
        Sleep(100);
        now = take_snapshot();
    }
    return now;
}

// One call down each way out of the runner.
void run_every_path(FakeGitDir& git, int repeat) {
    for (int i = 0; i < repeat; ++i) {
        git.set_script("stdout git version 2.99\\n\n");
        ASSERT_TRUE(run_git({"--version"}, std::nullopt, Duration::from_secs(60)).has_value());
        git.set_script("echo-stdin\nstderr fatal: x\\n\nexit 128\n");
        ASSERT_FALSE(run_git({"fetch"}, "some input", Duration::from_secs(60)).has_value());
        git.set_script("grandchild 60000\nsleep 60000\n");
        ASSERT_FALSE(run_git({"fetch"}, "input", Duration{0, 50'000'000}).has_value());
    }
    PathWithoutGit no_git;
    for (int i = 0; i < repeat; ++i) {
        ASSERT_FALSE(run_git({"--version"}, std::nullopt, Duration::from_secs(60)).has_value());
    }
}

void run_concurrently(FakeGitDir& git, int calls_per_thread) {
    git.set_script("echo-stdin\n");
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, calls_per_thread, &failures] {
            for (int i = 0; i < calls_per_thread; ++i) {
                const std::string input = std::to_string(t * 1000 + i);
                const GitResult result = run_git({"cat-file"}, input, Duration::from_secs(60));
                failures[t] += !result.has_value() || result.value() != input;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(8, 0));
}

// Process creation is slow under emulation, so the counts are modest: a
// leak of anything per call still shows as a difference.
TEST(RunGitLeaks, SequentialAndConcurrentCallsGiveEverythingBack) {
    FakeGitDir git("");
    // Lets lazily created process-wide state settle, such as the event a
    // critical section creates the first time two threads contend for it.
    run_every_path(git, 1);
    run_concurrently(git, 1);
    const Snapshot before = snapshot_settled_at(take_snapshot());
    ASSERT_EQ(before.children, 0u);

    run_every_path(git, 4);
    EXPECT_EQ(snapshot_settled_at(before), before);

    run_concurrently(git, 3);
    EXPECT_EQ(snapshot_settled_at(before), before);
}

}  // namespace
}  // namespace qel
