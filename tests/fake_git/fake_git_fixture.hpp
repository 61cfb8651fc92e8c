#pragma once

// Test-side support for the fake git program: a directory holding a copy of
// it as the only entry of PATH, a PATH without any git, and a way to tell
// whether a process it started is still alive.
//
// These change PATH, which is process-wide: a test using them should hold
// the process-wide test lock (sync_fixtures/test_lock.hpp) if other threads
// of the test process start programs at the same time.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sync_fixtures/env_var.hpp"
#include "sync_fixtures/temp_dir.hpp"

namespace qel::testing {

// The fake git program as built.
std::filesystem::path fake_git_program();

// Escapes arbitrary bytes for a `stdout` or `stderr` script line.
std::string script_text(std::string_view bytes);

class FakeGitDir {
  public:
    // Creates a unique temporary directory, copies the fake git into it as
    // git (git.exe on Windows), writes `script` next to it and makes the
    // directory the only entry of PATH. Failures end the test.
    explicit FakeGitDir(std::string_view script);
    // Restores PATH exactly (or unsets it again), then removes the directory.
    ~FakeGitDir() = default;
    FakeGitDir(const FakeGitDir&) = delete;
    FakeGitDir& operator=(const FakeGitDir&) = delete;

    // Replaces the script; the next start of git runs the new one.
    void set_script(std::string_view script);

    const std::filesystem::path& path() const { return dir_.path(); }
    std::filesystem::path executable() const;

    // A file the fake git wrote into its directory (args-to, pid-to); a
    // missing file ends the test.
    bool has_file(std::string_view name) const;
    std::string read_file(std::string_view name) const;
    // The arguments an `args-to` line recorded, in order.
    std::vector<std::string> recorded_args(std::string_view name) const;
    // The argument lists that an `args-append-to` line recorded, one per run
    // of the fake git, in the order of the runs.
    std::vector<std::vector<std::string>> recorded_commands(std::string_view name) const;
    // The id a `pid-to` line recorded in the file `name`, once it is there.
    std::optional<std::uint32_t> recorded_pid(std::string_view name) const;
    // The id a `grandchild` line recorded, if one ran.
    std::optional<std::uint32_t> grandchild_pid() const;
    // Ends the process with this id if it still runs this directory's fake
    // git, and waits for its end; false when no such process runs.
    bool end_if_running_here(std::uint32_t pid) const;

  private:
    UniqueTempDir dir_;
    ScopedEnvVar path_var_;
};

// PATH names only an empty temporary directory, so `git` cannot be found;
// PATH is restored on destruction.
class PathWithoutGit {
  public:
    PathWithoutGit();
    PathWithoutGit(const PathWithoutGit&) = delete;
    PathWithoutGit& operator=(const PathWithoutGit&) = delete;

    const std::filesystem::path& path() const { return dir_.path(); }

  private:
    UniqueTempDir dir_;
    ScopedEnvVar path_var_;
};

// True when no live process has this id; a zombie (exited, not yet reaped)
// counts as gone.
bool process_is_gone(std::uint32_t pid);

// Ends the live process with this id if it runs `program`, and waits for its
// end; false when no such process runs. An id that is not held open may
// already name another process (Windows hands ended ids out again soon), so
// the program is checked on a handle to the process and that same handle is
// what ends it: a process that merely reused the id is never touched.
bool end_process_running(std::uint32_t pid, const std::filesystem::path& program);

// As process_is_gone, waiting up to `wait`: a killed process may take a
// moment to be torn down by the system.
bool process_gone_within(std::uint32_t pid, std::chrono::milliseconds wait);

}  // namespace qel::testing
