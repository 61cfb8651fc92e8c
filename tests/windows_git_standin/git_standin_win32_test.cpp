// The stand-in git.exe of the Windows lane against the Linux git it relays
// to: what reaches git (arguments, variables, directory), what comes back
// (streams, exit code), and that a stand-in terminated at run_git's limit
// leaves no Linux process behind.
//
// The paths involved are Wine's: a drive maps to a Linux directory, which
// only Wine can show; on a real Windows there is no stand-in.

// Winsock must come before windows.h.
#include <winsock2.h>

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include <qel_sync/git/run_git.hpp>
#include <qel_sync/platform/unique_handle_win32.hpp>
#include <qel_sync/sync/pull.hpp>
#include <qel_sync/tamber/settings_store.hpp>

#include "../git/tricky_arguments.hpp"
#include "relay_link_win32.hpp"
#include "sync_fixtures/env_var.hpp"
#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/fixture_git_run.hpp"
#include "sync_fixtures/fixture_process.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "sync_fixtures/native_text.hpp"
#include "sync_fixtures/temp_dir.hpp"
#include "sync_fixtures/temporary_home.hpp"
#include "sync_fixtures/utf8.hpp"
#include "sync_fixtures/windows_command_line.hpp"
#include "wine_paths_win32.hpp"

namespace qel::git_standin {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using testing::utf8_to_native;

struct StandinRun {
    DWORD exit_code = 0;
    std::string out;
    std::string err;
};

std::wstring wide(std::string_view utf8) {
    return utf8_to_native(utf8);
}

bool make_pipe(UniqueHandle& parent_end, UniqueHandle& child_end, bool child_reads) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!::CreatePipe(&read, &write, &inheritable, 0)) {
        return false;
    }
    parent_end.reset(child_reads ? write : read);
    child_end.reset(child_reads ? read : write);
    return ::SetHandleInformation(parent_end.get(), HANDLE_FLAG_INHERIT, 0) != 0;
}

void read_to_end(HANDLE pipe, std::string& sink) {
    std::string buffer(1 << 16, '\0');
    DWORD got = 0;
    // A zero-byte read is an empty write of the child, not the end.
    while (::ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
        sink.append(buffer.data(), got);
    }
}

// Runs `program` with `input` on its standard input, written while both
// outputs are read, as a pipeline would; a run that does not end within
// two minutes is terminated and fails the test.
StandinRun run_program(const fs::path& program, const std::vector<std::wstring>& args,
                       std::string_view input = {}, const fs::path& directory = {}) {
    StandinRun run;
    UniqueHandle in_parent, in_child, out_parent, out_child, err_parent, err_child;
    if (!make_pipe(in_parent, in_child, true) || !make_pipe(out_parent, out_child, false) ||
        !make_pipe(err_parent, err_child, false)) {
        ADD_FAILURE() << "cannot create pipes: Windows error " << ::GetLastError();
        return run;
    }
    std::vector<std::wstring> argv{program.native()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::wstring command_line = testing::windows_command_line(argv);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in_child.get();
    startup.hStdOutput = out_child.get();
    startup.hStdError = err_child.get();
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                          CREATE_NO_WINDOW, nullptr,
                          directory.empty() ? nullptr : directory.c_str(), &startup, &info)) {
        ADD_FAILURE() << "cannot start " << program << ": Windows error " << ::GetLastError();
        return run;
    }
    const UniqueHandle process(info.hProcess);
    ::CloseHandle(info.hThread);
    in_child.reset();
    out_child.reset();
    err_child.reset();

    std::thread writer([&] {
        std::string_view rest = input;
        while (!rest.empty()) {
            DWORD written = 0;
            const auto chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1u << 16));
            if (!::WriteFile(in_parent.get(), rest.data(), chunk, &written, nullptr)) {
                break;
            }
            rest.remove_prefix(written);
        }
        in_parent.reset();
    });
    std::thread err_reader([&] { read_to_end(err_parent.get(), run.err); });
    std::thread out_reader([&] { read_to_end(out_parent.get(), run.out); });
    if (::WaitForSingleObject(process.get(), 120'000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the stand-in did not finish within two minutes";
        ::TerminateProcess(process.get(), 1);
        ::WaitForSingleObject(process.get(), INFINITE);
    }
    writer.join();
    err_reader.join();
    out_reader.join();
    ::GetExitCodeProcess(process.get(), &run.exit_code);
    return run;
}

// `git rev-parse --sq-quote` output back into its arguments.
std::vector<std::string> parse_sq_quoted(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') {
        ++i;
        std::string word;
        while (i < text.size() && text[i] != ' ' && text[i] != '\n') {
            if (text[i] == '\\' && i + 1 < text.size()) {
                word += text[i + 1];
                i += 2;
            } else if (text[i] == '\'') {
                const std::size_t close = text.find('\'', i + 1);
                word += text.substr(i + 1, close - i - 1);
                i = close == std::string_view::npos ? text.size() : close + 1;
            } else {
                word += text[i++];
            }
        }
        words.push_back(std::move(word));
    }
    return words;
}

std::map<std::string, std::string> parse_environment(std::string_view nul_separated) {
    std::map<std::string, std::string> variables;
    std::size_t start = 0;
    while (start < nul_separated.size()) {
        const std::size_t end = nul_separated.find('\0', start);
        const std::string_view entry = nul_separated.substr(start, end - start);
        const std::size_t equals = entry.find('=');
        if (equals != std::string_view::npos) {
            variables.emplace(entry.substr(0, equals), entry.substr(equals + 1));
        }
        start = end == std::string_view::npos ? nul_separated.size() : end + 1;
    }
    return variables;
}

// Whether the Linux path names the same directory as the Windows one, seen
// from here through drive Z:, which Wine maps to the Linux root. Wine gives
// each drive its own volume serial number, so fs::equivalent cannot tell
// across drives; a file made through one name must show through the other.
bool names_same_directory(const std::string& linux_path, const fs::path& windows_path) {
    if (linux_path.empty() || linux_path.front() != '/') {
        return false;
    }
    const fs::path marker = windows_path / "qel-same-directory-marker";
    testing::write_bytes(marker, "x");
    std::error_code error;
    const bool seen = fs::exists(fs::path(wide("Z:" + linux_path)) / marker.filename(), error);
    fs::remove(marker, error);
    return seen;
}

class GitStandin : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::optional<fs::path> found = testing::find_on_path("git");
        ASSERT_TRUE(found) << "the Windows lane puts the stand-in git.exe on PATH";
        standin_ = *found;
        ASSERT_TRUE(fs::exists(standin_.parent_path() / kPortFileName))
            << "the git on PATH is not the stand-in, or its relay is not running";
    }

    StandinRun git(const std::vector<std::string>& args, std::string_view input = {},
                   const fs::path& directory = {}) const {
        std::vector<std::wstring> wide_args;
        for (const std::string& arg : args) {
            wide_args.push_back(wide(arg));
        }
        return run_program(standin_, wide_args, input, directory);
    }

    // What git's shell received: the output of `env -0` run as a git alias.
    std::map<std::string, std::string> environment_seen_by_git() const {
        const StandinRun run = git({"-c", "alias.qel-env=!env -0", "qel-env"});
        EXPECT_EQ(run.exit_code, 0u) << run.err;
        return parse_environment(run.out);
    }

    // How many live Linux processes that the relay started carry `entry`
    // in their environment, once there are at least `target` of them (none,
    // for a target of 0) or `wait` has passed.
    std::uint32_t relay_process_count(const std::string& entry, std::uint32_t target,
                                      std::chrono::milliseconds wait) const {
        std::string error;
        const std::unique_ptr<RelayLink> link =
            RelayLink::connect(standin_.parent_path() / kPortFileName, error);
        if (!link) {
            ADD_FAILURE() << error;
            return UINT32_MAX;
        }
        link->send(frame::kQuery,
                   be32(target) + be32(static_cast<std::uint32_t>(wait.count())) + entry);
        const std::optional<Frame> reply = link->receive();
        if (!reply || reply->kind != frame::kCount) {
            ADD_FAILURE() << "the relay gave no count";
            return UINT32_MAX;
        }
        return from_be32(reply->payload);
    }

    // Holds the test lock; a pull records into this home, not the user's.
    const testing::TemporaryHome home_;
    const testing::UniqueTempDir temp_{"qel-standin-"};
    fs::path standin_;
};

TEST_F(GitStandin, TrickyArgumentsReachGitUnchanged) {
    std::vector<std::string> args;
    for (const std::string_view arg : testing::kTrickyArguments) {
        // Drive paths are converted; that is the next test's subject.
        if (!is_windows_drive_path(wide(arg))) {
            args.emplace_back(arg);
        }
    }
    args.emplace_back("-C");
    args.emplace_back("--");
    args.emplace_back("a:b");
    args.emplace_back("C:relative\\to drive");
    args.emplace_back("--option=Z:\\inside");
    args.emplace_back("/a/linux/path");
    ASSERT_GT(args.size(), 30u);

    std::vector<std::string> command{"rev-parse", "--sq-quote"};
    command.insert(command.end(), args.begin(), args.end());
    const StandinRun run = git(command);
    ASSERT_EQ(run.exit_code, 0u) << run.err;
    ASSERT_TRUE(run.out.ends_with("\n"));
    EXPECT_EQ(parse_sq_quoted(run.out), args) << run.out;
}

TEST_F(GitStandin, DrivePathsBecomeTheLinuxPathsTheyName) {
    const std::vector<std::pair<std::string, std::string>> fixed = {
        {"Z:\\", "/"},
        {"Z:\\no such dir\\deeper\\file.txt", "/no such dir/deeper/file.txt"},
        {"z:/no such dir/deeper/", "/no such dir/deeper/"},
        {"Z:\\a\\.\\b\\..\\c", "/a/c"},
        {"\\\\?\\Z:\\verbatim\\path", "/verbatim/path"},
        {"Z:\\\xC3\xA4\xE6\x97\xA5\\x y", "/\xC3\xA4\xE6\x97\xA5/x y"},
    };
    const fs::path existing = temp_.path() / "existing dir";
    fs::create_directories(existing);
    const std::string existing_text = testing::path_to_utf8(existing);
    const std::string missing_text = existing_text + "\\missing\\deeper";

    std::vector<std::string> command{"rev-parse", "--sq-quote"};
    for (const auto& [windows, linux] : fixed) {
        command.push_back(windows);
    }
    command.push_back(existing_text);
    command.push_back(missing_text);
    const StandinRun run = git(command);
    ASSERT_EQ(run.exit_code, 0u) << run.err;
    const std::vector<std::string> seen = parse_sq_quoted(run.out);
    ASSERT_EQ(seen.size(), fixed.size() + 2) << run.out;
    for (std::size_t i = 0; i < fixed.size(); ++i) {
        EXPECT_EQ(seen[i], fixed[i].second) << fixed[i].first;
    }
    // The temporary directory lies on a drive other than Z: under Wine;
    // only the file it names can be checked.
    EXPECT_TRUE(names_same_directory(seen[fixed.size()], existing)) << seen[fixed.size()];
    const std::string& missing = seen[fixed.size() + 1];
    EXPECT_TRUE(missing.ends_with("/missing/deeper")) << missing;
    EXPECT_EQ(missing.substr(0, missing.size() - 15), seen[fixed.size()]);
}

TEST_F(GitStandin, VariablesForGitArePassedOnAndOthersAreNot) {
    const fs::path home = temp_.path() / "home";
    fs::create_directories(home);
    const std::string value = "two words, \"quoted\", \xC3\xA4";
    const testing::ScopedEnvVar plain("GIT_QEL_PLAIN", wide(value));
    const testing::ScopedEnvVar path_value("GIT_QEL_PATH", home.native());
    const testing::ScopedEnvVar home_var("HOME", home.native());
    const testing::ScopedEnvVar unrelated("QEL_NOT_FOR_GIT", wide("x"));

    const std::map<std::string, std::string> seen = environment_seen_by_git();
    EXPECT_EQ(seen.count("GIT_QEL_PLAIN") ? seen.at("GIT_QEL_PLAIN") : "", value);
    ASSERT_TRUE(seen.count("GIT_QEL_PATH"));
    EXPECT_TRUE(names_same_directory(seen.at("GIT_QEL_PATH"), home)) << seen.at("GIT_QEL_PATH");
    ASSERT_TRUE(seen.count("HOME"));
    EXPECT_TRUE(names_same_directory(seen.at("HOME"), home)) << seen.at("HOME");
    EXPECT_FALSE(seen.count("QEL_NOT_FOR_GIT"));
    // The relay was started with this variable (see CMakeLists.txt): the
    // caller's set of GIT_* variables replaces the relay's own.
    EXPECT_FALSE(seen.count("GIT_QEL_RELAY_SIDE"));
    ASSERT_TRUE(seen.count("PATH"));
    EXPECT_EQ(seen.at("PATH").find(';'), std::string::npos) << "a Windows PATH reached git";
}

TEST_F(GitStandin, GitRunsInTheCallersDirectory) {
    const fs::path directory = temp_.path() / "work dir";
    fs::create_directories(directory);
    const StandinRun run = git({"init", "-q"}, {}, directory);
    ASSERT_EQ(run.exit_code, 0u) << run.err;
    EXPECT_TRUE(fs::is_directory(directory / ".git"));
    EXPECT_FALSE(fs::exists(temp_.path() / ".git"));
}

TEST_F(GitStandin, BinaryDataPassesBothWaysUnchanged) {
    const fs::path repo = temp_.path() / "repo";
    ASSERT_EQ(git({"init", "-q", testing::path_to_utf8(repo)}).exit_code, 0u);
    // Every byte value, lone and paired CR and LF, Ctrl-Z (the end of a
    // text-mode file) and NUL, in a stream several pipe buffers long.
    std::string data;
    for (int i = 0; i < 256; ++i) {
        data += static_cast<char>(i);
    }
    data += "\r\n\n\r\x1a\0\x1a\n"s;
    std::mt19937 random(20240611);
    while (data.size() < (3u << 20)) {
        data += static_cast<char>(random());
    }

    const std::string dir = testing::path_to_utf8(repo);
    const StandinRun stored = git({"-C", dir, "hash-object", "-w", "--stdin"}, data);
    ASSERT_EQ(stored.exit_code, 0u) << stored.err;
    const std::string hash = stored.out.substr(0, stored.out.find('\n'));
    const StandinRun size = git({"-C", dir, "cat-file", "-s", hash});
    EXPECT_EQ(size.out, std::to_string(data.size()) + "\n");
    const StandinRun back = git({"-C", dir, "cat-file", "blob", hash});
    ASSERT_EQ(back.exit_code, 0u) << back.err;
    EXPECT_EQ(back.out.size(), data.size());
    EXPECT_TRUE(back.out == data) << "the blob came back altered";
}

// cat-file --batch answers requests as it reads them (--buffer only lets
// stdio gather the answers into blocks): unless input and output flow at
// the same time, both sides fill their buffers and stop.
TEST_F(GitStandin, InputAndOutputFlowAtTheSameTime) {
    const fs::path repo = temp_.path() / "repo";
    const std::string dir = testing::path_to_utf8(repo);
    ASSERT_EQ(git({"init", "-q", dir}).exit_code, 0u);
    const std::string blob(1000, 'b');
    const StandinRun stored = git({"-C", dir, "hash-object", "-w", "--stdin"}, blob);
    ASSERT_EQ(stored.exit_code, 0u) << stored.err;
    const std::string hash = stored.out.substr(0, stored.out.find('\n'));

    std::string requests;
    std::string expected;
    for (int i = 0; i < 20000; ++i) {
        requests += hash + "\n";
        expected += hash + " blob 1000\n" + blob + "\n";
    }
    const StandinRun run = git({"-C", dir, "cat-file", "--batch", "--buffer"}, requests);
    EXPECT_EQ(run.exit_code, 0u) << run.err;
    EXPECT_EQ(run.out.size(), expected.size());
    EXPECT_TRUE(run.out == expected);
}

TEST_F(GitStandin, ExitCodeAndStandardErrorAreGits) {
    for (const int code : {0, 1, 3, 127, 128, 255}) {
        const StandinRun run =
            git({"-c", "alias.qel-exit=!echo out; echo err >&2; exit " + std::to_string(code),
                 "qel-exit"});
        EXPECT_EQ(run.exit_code, static_cast<DWORD>(code));
        EXPECT_EQ(run.out, "out\n") << code;
        EXPECT_EQ(run.err, "err\n") << code;
    }
    // A shell killed by a signal: git reports 128 plus its number.
    EXPECT_EQ(git({"-c", "alias.qel-kill=!kill -TERM $$", "qel-kill"}).exit_code, 143u);

    const fs::path repo = temp_.path() / "repo";
    ASSERT_EQ(git({"init", "-q", testing::path_to_utf8(repo)}).exit_code, 0u);
    const StandinRun missing =
        git({"-C", testing::path_to_utf8(repo), "cat-file", "-p", "no-such-object"});
    EXPECT_EQ(missing.exit_code, 128u);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "fatal: Not a valid object name no-such-object\n");
}

TEST_F(GitStandin, WithoutItsRelayItFailsAsAGitThatCannotRun) {
    const fs::path alone = temp_.path() / "git.exe";
    fs::copy_file(standin_, alone);
    const StandinRun run = run_program(alone, {L"--version"});
    EXPECT_EQ(run.exit_code, 128u);
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.starts_with("git stand-in: no git relay")) << run.err;
}

// The runner terminates the stand-in at the limit; the relay must then end
// git and everything git started, also what left git's process group.
TEST_F(GitStandin, RunGitPastItsLimitLeavesNoLinuxProcessBehind) {
    std::random_device device;
    const std::string probe = "GIT_QEL_PROBE";
    const std::string probe_value = std::to_string(device()) + "-" + std::to_string(device());
    const std::string probe_entry = probe + "=" + probe_value;
    const testing::ScopedEnvVar marker(probe, wide(probe_value));

    const fs::path directory = temp_.path();
    auto running = std::async(std::launch::async, [&] {
        return run_git({"-C", directory, "-c",
                        "alias.qel-hang=!touch started; "
                        "setsid sleep 120 </dev/null >/dev/null 2>&1 & exec sleep 120",
                        "qel-hang"},
                       std::nullopt, Duration::from_secs(5));
    });
    // git, the shell that became the first sleep, and the detached sleep.
    const std::uint32_t while_running =
        relay_process_count(probe_entry, 3, std::chrono::seconds(30));
    const GitResult result = running.get();
    ASSERT_FALSE(result);
    EXPECT_TRUE(std::holds_alternative<Timeout>(result.error())) << to_string(result.error());
    EXPECT_GE(while_running, 3u);
    EXPECT_TRUE(fs::exists(directory / "started"));
    EXPECT_EQ(relay_process_count(probe_entry, 0, std::chrono::seconds(10)), 0u);
}

// A submodule's ".git" file names its git directory relative to itself
// ("gitdir: ../.git/modules/sub"): recovery must find a half-finished
// rebase there, on the Windows side, after the Linux git left it.
TEST_F(GitStandin, RecoveryFindsTheRebaseThroughARelativeGitdirFile) {
    const fs::path sub_remote = temp_.path() / "sub.git";
    const fs::path sub_seeder = temp_.path() / "sub-seeder";
    const fs::path super = temp_.path() / "super";
    testing::init_bare_remote(sub_remote);
    testing::clone_repo(sub_remote, sub_seeder);
    const std::string branch = testing::current_branch(sub_seeder);
    testing::commit_file(sub_seeder, "sub.txt", "sub\n", "sub commit");
    testing::git_ok(sub_seeder, {"push", "-q", "origin", branch});

    testing::init_bare_remote(temp_.path() / "super.git");
    testing::clone_repo(temp_.path() / "super.git", super);
    testing::git_ok(super, {"-c", "protocol.file.allow=always", "submodule", "add", "-q",
                            testing::path_to_utf8(sub_remote), "sub"});
    const fs::path sub = super / "sub";
    std::ifstream dot_git(sub / ".git", std::ios::binary);
    std::string line;
    ASSERT_TRUE(std::getline(dot_git, line));
    ASSERT_EQ(line, "gitdir: ../.git/modules/sub");
    testing::git_ok(sub, {"checkout", "-q", "-B", branch, "origin/" + branch});
    testing::git_ok(sub, {"branch", "--unset-upstream"});

    // Local work that the remote's deletion of the file conflicts with.
    testing::commit_file(sub, "sub.txt", "changed locally\n", "local change");
    testing::git_ok(sub_seeder, {"rm", "-q", "sub.txt"});
    testing::git_ok(sub_seeder, {"commit", "-q", "-m", "delete sub.txt"});
    testing::git_ok(sub_seeder, {"push", "-q", "origin", branch});

    EXPECT_FALSE(pull_branch(branch, sub));
    ASSERT_TRUE(fs::is_directory(super / ".git" / "modules" / "sub" / "rebase-merge"));
    EXPECT_EQ(load_sync_settings().recovered_aborts, 0u);

    // Without the abort git would refuse to start another rebase.
    const PullResult second = pull_branch(branch, sub);
    ASSERT_FALSE(second);
    const auto* nonzero = std::get_if<Nonzero>(&second.error());
    ASSERT_NE(nonzero, nullptr) << to_string(second.error());
    EXPECT_EQ(nonzero->stderr_text.find("already a rebase-merge directory"), std::string::npos)
        << nonzero->stderr_text;
    const SyncSettings settings = load_sync_settings();
    EXPECT_EQ(settings.recovered_aborts, 1u);
    EXPECT_EQ(settings.consecutive_failures, 2u);
}

// The fixtures' own git calls go to the relay from the test process when
// its port file lies beside the first git.exe on PATH, and start no
// git.exe at all: here that git.exe is not even a program, so only the
// relay can answer. Without the port file beside it the fixtures start it
// as a process, which must fail; a relay that cannot be reached is a
// start error.
TEST_F(GitStandin, FixtureGitGoesToTheRelayWithoutStartingGitExe) {
    const fs::path decoy = temp_.path() / "decoy";
    fs::create_directories(decoy);
    testing::write_bytes(decoy / "git.exe", "not a program\n");
    std::wstring path = decoy.native();
    if (const std::optional<std::filesystem::path> old = testing::find_on_path("git")) {
        path += L";" + old->parent_path().native();
    }
    const testing::ScopedEnvVar path_var("PATH", path);
    const testing::ScopedEnvVar git_var("GIT_QEL_FIXTURE", wide("from the test"));

    const fs::path port_file = decoy / kPortFileName;
    fs::copy_file(standin_.parent_path() / kPortFileName, port_file);
    EXPECT_TRUE(testing::git_available());
    const testing::CapturedOutput run = testing::git_output(
        temp_.path(),
        {"-c", "alias.qel-run=!cat; echo \"$GIT_QEL_FIXTURE\"; echo err >&2; exit 3", "qel-run"});
    EXPECT_EQ(run.exit_code, 3u);
    EXPECT_EQ(run.out, "from the test\n");  // no input: cat ends at once
    EXPECT_EQ(run.err, "err\n");
    testing::init_bare_remote(temp_.path() / "remote.git");
    EXPECT_EQ(
        testing::git_stdout(temp_.path() / "remote.git", {"rev-parse", "--is-bare-repository"}),
        "true");

    testing::write_bytes(port_file, "1 no-token 0\n");  // nothing listens on port 1
    const testing::ChildRun unreachable = testing::run_fixture_git({"--version"});
    EXPECT_FALSE(unreachable.output);
    EXPECT_TRUE(unreachable.start_error.starts_with("git relay: ")) << unreachable.start_error;
    EXPECT_FALSE(testing::git_available());

    fs::remove(port_file);
    const testing::ChildRun started = testing::run_fixture_git({"--version"});
    EXPECT_FALSE(started.output) << "the decoy git.exe ran";
    EXPECT_FALSE(started.start_error.starts_with("git relay: ")) << started.start_error;
    EXPECT_FALSE(testing::git_available());
}

}  // namespace
}  // namespace qel::git_standin
