/*
 * Builds and inspects throw-away git repositories by running git commands and checking their
 * results. Apart from the availability check, commands pass through run_git, which ends the test
 * when git cannot be started. Exit codes are judged by its callers: git_output hands a failed run
 * back, while git_ok and git_stdout end the test on it. Creating and cloning name their paths as
 * arguments, since there is no repository yet for "-C" to point to.
 */
#include "sync_fixtures/git_fixtures.hpp"

#include <optional>
#include <system_error>

#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/fixture_failure.hpp"
#include "sync_fixtures/fixture_git_run.hpp"
#include "sync_fixtures/fixture_process.hpp"
#include "sync_fixtures/native_text.hpp"
#include "sync_fixtures/quoted_form.hpp"
#include "sync_fixtures/utf8.hpp"

namespace qel::testing {
namespace {

CapturedOutput captured(ChildOutput output) {
    return {output.exit_code, std::move(output.out), std::move(output.err)};
}

// Runs git with `argv` as given, or ends the test with `spawn_message`.
CapturedOutput run_git(const std::vector<std::string>& argv, const std::string& spawn_message) {
    ChildRun run = run_fixture_git(argv);
    if (!run.output) {
        fail_test(spawn_message + ": " + run.start_error);
    }
    return captured(*std::move(run.output));
}

void require_success(const CapturedOutput& output, const std::filesystem::path& dir,
                     const std::vector<std::string>& args) {
    // Git's error text may hold any bytes, so it is decoded with replacement before it joins the
    // message.
    if (!output.success()) {
        fail_test("git " + list_form(args) + " failed in " + quote_path(dir) + ": " +
                  fixture_lossy_utf8(output.err));
    }
}

// The name is UTF-8 and is converted explicitly, because on Windows a path built from a narrow
// string would be read in the active code page.
std::filesystem::path join(const std::filesystem::path& dir, std::string_view name) {
    return dir / std::filesystem::path(utf8_to_native(name));
}

}  // namespace

bool git_available() {
    const std::optional<std::uint32_t> exit_code = run_fixture_git_silenced({"--version"});
    // An empty optional never equals 0, so a git that could not start counts as unavailable, just
    // like one that exits with an error.
    return exit_code == 0u;
}

CapturedOutput git_output(const std::filesystem::path& dir, const std::vector<std::string>& args) {
    // "-C" is an option of git itself and must precede the subcommand: {"status"} runs as git -C
    // <dir> status.
    std::vector<std::string> argv{"-C", path_to_utf8(dir)};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_git(argv, "git spawn failed");
}

void git_ok(const std::filesystem::path& dir, const std::vector<std::string>& args) {
    require_success(git_output(dir, args), dir, args);
}

std::string git_stdout(const std::filesystem::path& dir, const std::vector<std::string>& args) {
    const CapturedOutput output = git_output(dir, args);
    require_success(output, dir, args);
    return fixture_trim_white_space(fixture_lossy_utf8(output.out));
}

std::string current_branch(const std::filesystem::path& dir) {
    // symbolic-ref reads the name stored in HEAD without needing a commit behind it. On a detached
    // HEAD git fails, which ends the test.
    return git_stdout(dir, {"symbolic-ref", "--short", "HEAD"});
}

void init_bare_remote(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) {
        fail_test("cannot create " + quote_path(path) + ": " + error.message());
    }
    const std::string target = path_to_utf8(path);
    const CapturedOutput first = run_git({"init", "--bare", "--initial-branch=main", target},
                                         "git init --bare spawn failed");
    // Any failure of the first attempt leads to the second, not just a rejected option; a lasting
    // cause such as an unwritable directory is then reported from the second run.
    if (first.success()) {
        return;
    }
    // A git older than 2.28 rejects the option; its default branch name will
    // do, since every caller asks current_branch instead of assuming "main".
    const CapturedOutput second =
        run_git({"init", "--bare", target}, "git init --bare (no flag) spawn failed");
    if (!second.success()) {
        fail_test("git init --bare failed: " + fixture_lossy_utf8(second.err));
    }
}

void clone_repo(const std::filesystem::path& source, const std::filesystem::path& destination) {
    const CapturedOutput clone = run_git({"clone", path_to_utf8(source), path_to_utf8(destination)},
                                         "git clone spawn failed");
    if (!clone.success()) {
        fail_test("git clone failed: " + fixture_lossy_utf8(clone.err));
    }
    // Storing the identity in the clone lets commits and merges that a test runs there directly
    // succeed without any user configuration.
    git_ok(destination, {"config", "user.email", std::string(kTestUserEmail)});
    git_ok(destination, {"config", "user.name", std::string(kTestUserName)});
}

std::string commit_file(const std::filesystem::path& dir, std::string_view name,
                        std::string_view content, std::string_view message) {
    // The name is used twice: joined to `dir` for writing, and as it is for git add, which "-C"
    // makes relative to `dir`.
    write_bytes(join(dir, name), content);
    git_ok(dir, {"add", std::string(name)});
    // The identity options precede the subcommand so that they hold for this
    // commit whatever the repository's or the user's configuration says.
    const CapturedOutput commit = git_output(
        dir, {"-c", "user.email=" + std::string(kTestUserEmail), "-c",
              "user.name=" + std::string(kTestUserName), "commit", "-m", std::string(message)});
    // Writing content that is already committed ends the test here, because git commit exits with
    // an error when nothing has changed.
    if (!commit.success()) {
        fail_test("git commit failed in " + quote_path(dir) + ": " +
                  fixture_lossy_utf8(commit.err));
    }
    return git_stdout(dir, {"rev-parse", "--short", "HEAD"});
}

std::string read_text_normalized(const std::filesystem::path& path) {
    const std::optional<std::string> bytes = try_read_bytes(path);
    if (!bytes || !fixture_is_utf8(*bytes)) {
        return {};
    }
    std::string text;
    text.reserve(bytes->size());
    for (std::size_t i = 0; i < bytes->size(); ++i) {
        // Only a CR directly before an LF is dropped: "a\r\r\nb" becomes "a\r\nb". The bounds
        // check keeps a CR that is the last byte.
        if ((*bytes)[i] == '\r' && i + 1 < bytes->size() && (*bytes)[i + 1] == '\n') {
            continue;  // the LF that follows is kept
        }
        text += (*bytes)[i];
    }
    return text;
}

}  // namespace qel::testing
