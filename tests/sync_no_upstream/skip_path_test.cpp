// Without a usable git the test prints one skip line and passes, leaving no
// directory behind and QEL_HOME as it was.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fake_git/fake_git_fixture.hpp"
#include "sync_fixtures/env_var.hpp"
#include "sync_fixtures/fixture_process.hpp"
#include "sync_fixtures/temp_dir.hpp"
#include "sync_works_without_upstream_tracking.hpp"

#ifndef QEL_SYNC_NO_UPSTREAM_EXE
#error "QEL_SYNC_NO_UPSTREAM_EXE must name the built test executable"
#endif

namespace qel::testing {
namespace {

// No test here takes the test lock: the body under test takes it itself for
// the scenario, and the lock is not recursive.

const std::string kSkipLine = "skip sync_works_without_upstream_tracking: git not on PATH\n";

enum class NoGit { NotOnPath, VersionFails };

struct SkipCase {
    const char* name;
    NoGit no_git;
    std::optional<std::string> qel_home;
};

void PrintTo(const SkipCase& skip_case, std::ostream* out) {
    *out << skip_case.name;
}

class SkipPath : public ::testing::TestWithParam<SkipCase> {};

TEST_P(SkipPath, PrintsSkipLineAndTouchesNothing) {
    const SkipCase& param = GetParam();
    const UniqueTempDir temp_root("qel-skip-tmp-");
    std::optional<PathWithoutGit> not_on_path;
    std::optional<FakeGitDir> version_fails;
    if (param.no_git == NoGit::NotOnPath) {
        not_on_path.emplace();
    } else {
        version_fails.emplace("args-to args.bin\nexit 1\n");
    }
    std::optional<NativeString> home;
    if (param.qel_home) {
        home = utf8_to_native(*param.qel_home);
    }
    const ScopedEnvVar home_var("QEL_HOME", home);

    // The system's temporary directory now names a directory that does not
    // exist: creating a temporary directory in it fails the body outright, and
    // creating it shows up in temp_root. A temporary directory made and
    // removed again would otherwise leave no trace.
    const NativeString missing_tmp = (temp_root.path() / "tmp").native();
    // Started before the temporary directory moves, so that the capture's own
    // file lands elsewhere.
    ::testing::internal::CaptureStderr();
    // Whatever the body reports (a failure, or a skip where it must pass) is
    // held back here and checked below, apart from this test's own checks.
    ::testing::TestPartResultArray body_results;
    {
        const ScopedEnvVar tmpdir("TMPDIR", missing_tmp);
        const ScopedEnvVar tmp("TMP", missing_tmp);
        const ScopedEnvVar temp("TEMP", missing_tmp);
        const ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &body_results);
        EXPECT_NO_THROW(sync_works_without_upstream_tracking());
    }
    const std::string err = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(err, kSkipLine);
    for (int i = 0; i < body_results.size(); ++i) {
        ADD_FAILURE() << "the body reported: " << body_results.GetTestPartResult(i);
    }
    EXPECT_TRUE(std::filesystem::is_empty(temp_root.path()))
        << "the skipped test created something in the temporary directory";
    EXPECT_EQ(get_env_native("QEL_HOME"), home);
    if (version_fails) {
        EXPECT_EQ(version_fails->recorded_args("args.bin"), std::vector<std::string>{"--version"});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SkipPath,
    ::testing::Values(SkipCase{"NotOnPathHomeUnset", NoGit::NotOnPath, std::nullopt},
                      SkipCase{"NotOnPathHomeSet", NoGit::NotOnPath, "/srv/qel home"},
                      SkipCase{"VersionFailsHomeUnset", NoGit::VersionFails, std::nullopt},
                      SkipCase{"VersionFailsHomeSet", NoGit::VersionFails, "C:\\qel\\home"}),
    [](const auto& info) { return std::string(info.param.name); });

// On Windows the C runtime writes each line feed of a text-mode stream as
// CR LF; the lines themselves are what is checked.
std::string with_lf_line_ends(std::string text) {
    for (std::size_t pos = text.find("\r\n"); pos != std::string::npos;
         pos = text.find("\r\n", pos)) {
        text.erase(pos, 1);
    }
    return text;
}

// The built executable, as a user would run it.
ChildOutput run_executable(const std::vector<std::string>& args) {
    ChildRun run = run_captured(std::filesystem::path(QEL_SYNC_NO_UPSTREAM_EXE), args);
    if (!run.output) {
        ADD_FAILURE() << "cannot start " << QEL_SYNC_NO_UPSTREAM_EXE << ": " << run.start_error;
        return {};
    }
    run.output->out = with_lf_line_ends(std::move(run.output->out));
    run.output->err = with_lf_line_ends(std::move(run.output->err));
    return *run.output;
}

TEST(SyncNoUpstreamExecutable, SkipsAndPassesWithoutGit) {
    const PathWithoutGit no_git;
    const ChildOutput output = run_executable({});
    EXPECT_EQ(output.exit_code, 0u) << output.out;
    EXPECT_EQ(output.err, kSkipLine);
    EXPECT_NE(output.out.find("[  PASSED  ] 1 test."), std::string::npos) << output.out;
}

TEST(SyncNoUpstreamExecutable, RegistersExactlyOneTest) {
    const ChildOutput output = run_executable({"--gtest_list_tests"});
    EXPECT_EQ(output.exit_code, 0u);
    // GoogleTest's own main announces itself on the first line.
    std::string listing = output.out;
    if (listing.starts_with("Running main()")) {
        listing.erase(0, listing.find('\n') + 1);
    }
    EXPECT_EQ(listing, "SyncNoUpstream.\n  sync_works_without_upstream_tracking\n");
}

}  // namespace
}  // namespace qel::testing
