#pragma once

// Running the built qel-sync in tests: its path, a captured run, and real
// repositories to pull; with the fixtures' home directory of the test's own
// (TemporaryHome) and whole-file reads, which every tool test uses.

#include <filesystem>
#include <string>
#include <vector>

#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/fixture_process.hpp"
#include "sync_fixtures/temp_dir.hpp"
#include "sync_fixtures/temporary_home.hpp"

namespace qel::testing {

// The qel-sync program as built.
std::filesystem::path tool_program();

// Runs qel-sync with `args` and collects its output; a failure to start it
// ends the test.
ChildOutput run_tool(const std::vector<std::string>& args);

// A bare remote, a seeder clone that pushes to it and a worktree clone of
// "seed.txt" ("seed\n"), after which the seeder pushes "seed v2\n": the
// worktree is one commit behind.
class BehindRepos {
  public:
    BehindRepos();
    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path remote() const { return dir_.path() / "fake-remote.git"; }
    std::filesystem::path seeder() const { return dir_.path() / "seeder"; }
    std::filesystem::path worktree() const { return dir_.path() / "worktree"; }
    const std::string& branch() const { return branch_; }
    // The worktree's path as text, as it is handed to -C.
    std::string worktree_arg() const;

  private:
    UniqueTempDir dir_{"qel-cli-repos-"};
    std::string branch_;
};

// The lines of `text`, without their line feeds; no empty last line.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace qel::testing
