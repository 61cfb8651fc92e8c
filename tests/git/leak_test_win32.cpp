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

#include "fake_git/fake_git_fixture.hpp"
#include "run_git_workload.hpp"

namespace qel {
namespace {

using qel::testing::FakeGitDir;
using qel::testing::run_concurrently;
using qel::testing::run_into_timeouts;
using qel::testing::run_sequentially;

constexpr int kThreads = 8;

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

// The thread library creates the event of a process-wide lock the first time
// two threads contend for it, and keeps it for the life of the process.
// Contention comes by chance, so on a loaded machine one can first appear in
// any phase below, however long the warm-up ran. Each measured phase makes
// more calls down every path than this allowance, so a handle lost per call,
// on any one path, still exceeds it.
constexpr DWORD kOneTimeHandles = 2;

bool gives_back(const Snapshot& now, const Snapshot& baseline) {
    return now.threads == baseline.threads && now.children == baseline.children &&
           now.handles <= baseline.handles + kOneTimeHandles;
}

// Threads that were joined may still be listed for a moment while the system
// tears them down; a leak never goes away, so waiting a little is safe.
Snapshot snapshot_settled_at(const Snapshot& expected) {
    Snapshot now = take_snapshot();
    for (int attempt = 0; attempt < 50 && !gives_back(now, expected); ++attempt) {
        Sleep(100);
        now = take_snapshot();
    }
    return now;
}

// The counts once they have stopped moving: two snapshots in a row, taken
// apart, agree. Threads of earlier calls may still be torn down when the
// baseline is taken; a baseline that still contains them would make their
// later disappearance look like something given back twice, or hide a leak
// of the same size.
Snapshot steady_snapshot() {
    Snapshot previous = take_snapshot();
    for (int attempt = 0; attempt < 50; ++attempt) {
        Sleep(100);
        const Snapshot now = take_snapshot();
        if (now == previous) {
            return now;
        }
        previous = now;
    }
    ADD_FAILURE() << "the counts never settled; last " << previous;
    return previous;
}

// Process creation is slow under emulation, so the counts are modest: a
// leak of anything per call still shows as a difference.
TEST(RunGitLeaks, SequentialAndConcurrentCallsGiveEverythingBack) {
    FakeGitDir git("");
    // Lets lazily created process-wide state settle, such as the event a
    // critical section creates the first time two threads contend for it.
    // Contention comes by chance, so concurrent rounds go on until two in a
    // row leave the count alone; a true leak never settles and still shows
    // below, since every later call adds to it.
    run_sequentially(git, 3);
    run_into_timeouts(git, 1);
    Snapshot before = steady_snapshot();
    for (int round = 0, unchanged = 0; round < 10 && unchanged < 2; ++round) {
        run_concurrently(git, kThreads, kThreads);
        const Snapshot now = snapshot_settled_at(before);
        unchanged = now == before ? unchanged + 1 : 0;
        before = now;
    }
    ASSERT_EQ(before.children, 0u);

    run_sequentially(git, 12);
    run_into_timeouts(git, static_cast<int>(kOneTimeHandles) + 2);
    const Snapshot after_sequential = snapshot_settled_at(before);
    EXPECT_TRUE(gives_back(after_sequential, before))
        << "before " << before << ", after " << after_sequential;

    run_concurrently(git, kThreads, 3 * kThreads);
    const Snapshot after_concurrent = snapshot_settled_at(before);
    EXPECT_TRUE(gives_back(after_concurrent, before))
        << "before " << before << ", after " << after_concurrent;
}

}  // namespace
}  // namespace qel
