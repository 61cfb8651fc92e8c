// Which git the runner starts on Windows. Each case runs a copy of
// qel_win32_probe (which calls run_git) from a directory that also holds a
// git.exe, with its current directory set to another directory that holds
// one, so that both of the places CreateProcessW would search before PATH
// are planted. Every planted git is the fake git printing where it lies.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <qel_sync/git/run_git.hpp>

#include "fake_git/fake_git_fixture.hpp"
#include "fake_git/script.hpp"
#include "sync_fixtures/env_var.hpp"
#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/fixture_process.hpp"
#include "sync_fixtures/temp_dir.hpp"

#ifndef QEL_WIN32_PROBE
#error "QEL_WIN32_PROBE must name the built probe program"
#endif

namespace qel {
namespace {

using testing::FakeGitDir;
using testing::PathWithoutGit;
using testing::ScopedEnvVar;
using testing::UniqueTempDir;
using testing::write_bytes;

// A fake git in `dir` that prints `where`.
void plant_git(const std::filesystem::path& dir, std::string_view where) {
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(testing::fake_git_program(), dir / "git.exe");
    write_bytes(dir / std::string(fake_git::kScriptFileName), "stdout " + std::string(where));
}

class GitSearchWin32 : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(program_dir_);
        std::filesystem::copy_file(QEL_WIN32_PROBE, probe_);
        ASSERT_NO_FATAL_FAILURE(plant_git(program_dir_, "beside-the-program"));
        ASSERT_NO_FATAL_FAILURE(plant_git(work_dir_, "current-directory"));
        ASSERT_NO_FATAL_FAILURE(plant_git(work_dir_ / "rel", "relative-entry"));
    }

    // What the probe's run_git returned: "ok:<output>" or "error:<GitError>".
    std::string probe_result() const {
        const testing::ChildRun run =
            testing::run_captured(probe_, {"run-git", work_dir_.string()});
        if (!run.output) {
            return "probe did not start: " + run.start_error;
        }
        return run.output->out;
    }

    UniqueTempDir temp_{"qel-git-search-"};
    std::filesystem::path program_dir_ = temp_.path() / "program";
    std::filesystem::path probe_ = program_dir_ / "qel_win32_probe.exe";
    std::filesystem::path work_dir_ = temp_.path() / "work";
};

TEST_F(GitSearchWin32, OnlyTheGitOnPathRuns) {
    const FakeGitDir on_path("stdout on-path");
    EXPECT_EQ(probe_result(), "ok:on-path");
}

TEST_F(GitSearchWin32, NoGitOnPathIsSpawnFailedThoughTheCurrentDirectoryHasOne) {
    const PathWithoutGit no_git;
    EXPECT_EQ(probe_result(), "error:SpawnFailed");
}

struct PathCase {
    const char* name;
    // "{git}" stands for the fake git's directory, "{drive}" for the drive
    // of the probe's current directory.
    std::wstring path;
    std::string expected;
};

std::ostream& operator<<(std::ostream& out, const PathCase& c) {
    return out << c.name;
}

class GitSearchPathWin32 : public GitSearchWin32, public ::testing::WithParamInterface<PathCase> {
  protected:
    std::wstring expand(std::wstring path, const std::filesystem::path& git_dir) const {
        const auto replace = [&](std::wstring_view key, const std::wstring& value) {
            for (std::size_t at = path.find(key); at != std::wstring::npos;
                 at = path.find(key, at + value.size())) {
                path.replace(at, key.size(), value);
            }
        };
        replace(L"{git}", git_dir.native());
        replace(L"{drive}", work_dir_.root_name().native());
        replace(L"{directory}", (temp_.path() / "directory").native());
        replace(L"{batch}", (temp_.path() / "batch").native());
        return path;
    }
};

TEST_P(GitSearchPathWin32, FindsTheFirstGitExeInAnAbsoluteEntry) {
    // A directory named git.exe, and batch files named git, that come first.
    std::filesystem::create_directories(temp_.path() / "directory" / "git.exe");
    std::filesystem::create_directories(temp_.path() / "batch");
    for (const char* name : {"git.bat", "git.cmd"}) {
        write_bytes(temp_.path() / "batch" / name, "@echo batch\r\n");
    }
    const FakeGitDir on_path("stdout on-path");
    const ScopedEnvVar path("PATH", expand(GetParam().path, on_path.path()));
    EXPECT_EQ(probe_result(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, GitSearchPathWin32,
    ::testing::Values(PathCase{"RelativeEntryFirst", L"rel;{git}", "ok:on-path"},
                      PathCase{"RelativeEntryOnly", L"rel", "error:SpawnFailed"},
                      PathCase{"DotEntry", L".;{git}", "ok:on-path"},
                      PathCase{"DriveRelativeEntry", L"{drive}rel;{git}", "ok:on-path"},
                      PathCase{"EmptyEntries", L";;{git};", "ok:on-path"},
                      PathCase{"OnlyEmptyEntries", L";;", "error:SpawnFailed"},
                      PathCase{"QuotedEntry", L"\"{git}\"", "ok:on-path"},
                      PathCase{"DirectoryNamedGitExeFirst", L"{directory};{git}", "ok:on-path"},
                      PathCase{"BatchFilesFirst", L"{batch};{git}", "ok:on-path"},
                      PathCase{"BatchFilesOnly", L"{batch}", "error:SpawnFailed"}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

// A git.exe whose path is longer than MAX_PATH. The search reaches it only
// with the "\\?\" prefix. Windows, where the caller has not opted into long
// paths, refuses the long path in CreateProcessW (the module name is limited
// to MAX_PATH) and starts the program by its 8.3 short form. Wine refuses the
// long form too, and turns the plain short form back into the long one into
// a MAX_PATH buffer, ignoring the overflow, so it goes on with whatever that
// buffer held (ERROR_INVALID_NAME here, by chance success elsewhere); it
// starts the short form behind "\\?\", which the runner tries last. Under
// Wine this case therefore passes through that last form; it does not show
// Windows' own refusal of the long path, which Wine does not reproduce.
TEST_F(GitSearchWin32, GitInALongPathEntryRuns) {
    std::wstring dir = L"\\\\?\\" + temp_.path().native();
    while (dir.size() < 300) {
        dir += L"\\" + std::wstring(60, L'd');
        ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr)) << GetLastError();
    }
    const std::wstring git = dir + L"\\git.exe";
    // The probe stands in for git: it prints "beforeafter" when asked for
    // zero-writes.
    ASSERT_TRUE(CopyFileW(std::filesystem::path(QEL_WIN32_PROBE).c_str(), git.c_str(), TRUE))
        << GetLastError();
    const ScopedEnvVar path("PATH", dir.substr(4));
    const auto result = run_git({"zero-writes"}, std::nullopt, Duration::from_secs(60));
    const auto* spawn = result ? nullptr : std::get_if<SpawnFailed>(&result.error());
    ASSERT_TRUE(result) << to_string(result.error()) << " "
                        << (spawn != nullptr ? spawn->os_error.message() : std::string());
    EXPECT_EQ(*result, "beforeafter");
}

}  // namespace
}  // namespace qel
