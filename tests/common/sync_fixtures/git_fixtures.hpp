#pragma once

// Throw-away git repositories for the integration tests. Each fixture runs
// the git found on PATH itself, with no time limit, and either completes or
// ends the running test with a message (FixtureFailure); only git_available
// and read_text_normalized never end the test. Repositories are named with
// "-C" or an absolute path argument; no fixture changes or sets a working
// directory. On the Windows test lane git is not started as a process but
// run by the git relay on the fixtures' behalf, because starting Wine
// processes was most of that lane's time (fixture_git_run.hpp says when).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qel::testing {

// The identity of every commit the fixtures make.
inline constexpr std::string_view kTestUserName = "qel-test";
inline constexpr std::string_view kTestUserEmail = "qel-test@example.invalid";

// What a finished git process left behind, collected in full.
struct CapturedOutput {
    std::uint32_t exit_code = 0;
    std::string out;  // standard output bytes
    std::string err;  // standard error bytes
    bool success() const { return exit_code == 0; }
};

// True only when `git --version` starts and exits with 0. Its output is
// discarded; standard input is inherited (through the relay: none).
bool git_available();

// git -C <dir> <args...>; never judges the exit code.
CapturedOutput git_output(const std::filesystem::path& dir, const std::vector<std::string>& args);

// git_output, then requires exit code 0:
// git ["rev-parse", "HEAD"] failed in "<dir>": <stderr>
void git_ok(const std::filesystem::path& dir, const std::vector<std::string>& args);

// As git_ok; returns standard output decoded as UTF-8 (invalid sequences
// replaced) with white space trimmed at both ends.
std::string git_stdout(const std::filesystem::path& dir, const std::vector<std::string>& args);

// The short name of the branch HEAD points to, even an unborn one.
std::string current_branch(const std::filesystem::path& dir);

// A bare repository at `path` (parents created) with "main" as its initial
// branch when git knows --initial-branch, otherwise git's default.
void init_bare_remote(const std::filesystem::path& path);

// Clones `source` to `destination` and writes the test identity into the
// clone's configuration. An empty source repository is fine.
void clone_repo(const std::filesystem::path& source, const std::filesystem::path& destination);

// Writes `content` byte for byte to <dir>/<name>, adds and commits it with
// `message`; returns the abbreviated hash of the new commit.
std::string commit_file(const std::filesystem::path& dir, std::string_view name,
                        std::string_view content, std::string_view message);

// The whole file as UTF-8 text with CR LF turned into LF (lone CRs stay);
// empty when the file is missing, unreadable or not valid UTF-8.
std::string read_text_normalized(const std::filesystem::path& path);

}  // namespace qel::testing
