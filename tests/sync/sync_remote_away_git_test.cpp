// A remote that is a path on this machine (a drive or share that is not
// mounted right now) and is not there when the sync runs: the failure is
// the network's, so that a watch asks again each period, and the next sync
// after it is back succeeds. A path that is there but holds no repository
// still needs a person. And which remote URLs name such a path.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include <qel_sync/sync/sync_branch.hpp>

#include "sync/path_remote.hpp"
#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/git_fixtures.hpp"
#include "sync_git_repos.hpp"

namespace qel {
namespace {

namespace fs = std::filesystem;
using testing::git_ok;
using testing::git_stdout;
using testing::write_bytes;

using SyncRemoteAway = testing::SyncBranchGit;

std::string said(const SyncReport& report) {
    const auto* nonzero = std::get_if<Nonzero>(&report.result.error());
    return nonzero == nullptr ? to_string(report.result.error()) : nonzero->stderr_text;
}

TEST_F(SyncRemoteAway, AnAbsentPathRemoteIsTheNetworksAndSyncsOnceItIsBack) {
    for (const bool as_file_url : {false, true}) {
        use_place(as_file_url ? "file-url" : "plain-path");
        make_clones({"laptop"});
        // As git has it: on the Windows lane, the path on the side of the
        // git that stands in, which Wine reaches through its drive Z:.
        const std::string path = git_stdout(clone("laptop"), {"remote", "get-url", "origin"});
        if (as_file_url) {
            const std::string url = (path.starts_with('/') ? "file://" : "file:///") + path;
            git_ok(clone("laptop"), {"remote", "set-url", "origin", url});
        }
        const fs::path unmounted = place() / "elsewhere.git";
        fs::rename(origin(), unmounted);
        write_bytes(clone("laptop") / "offline.txt", "written while the drive was away\n");

        const SyncReport away = sync("laptop");
        ASSERT_FALSE(away.result.has_value()) << as_file_url;
        EXPECT_EQ(away.failure_kind, SyncFailureKind::Network) << said(away);
        EXPECT_NE(said(away).find("is not there now"), std::string::npos) << said(away);
        EXPECT_NE(said(away).find(path), std::string::npos) << said(away);

        fs::rename(unmounted, origin());
        const SyncReport back = sync("laptop");
        ASSERT_TRUE(back.result.has_value()) << said(back);
        EXPECT_EQ(git_stdout(origin(), {"show", branch_ + ":offline.txt"}),
                  "written while the drive was away");
    }
}

TEST_F(SyncRemoteAway, APathThatIsThereButHoldsNoRepositoryNeedsAPerson) {
    make_clones({"laptop"});
    fs::rename(origin(), place() / "moved.git");
    fs::create_directory(origin());
    const SyncReport report = sync("laptop");
    ASSERT_FALSE(report.result.has_value());
    EXPECT_EQ(report.failure_kind, SyncFailureKind::NeedsPerson) << said(report);
    EXPECT_NE(said(report).find("does not appear to be a git repository"), std::string::npos)
        << said(report);
}

TEST(PathRemote, WhichUrlsNameALocalPath) {
    const fs::path base = fs::path("w");
    struct Case {
        const char* url;
        std::optional<fs::path> path;
    };
#ifdef _WIN32
    const std::optional<fs::path> drive = fs::path("C:/notes.git");
    const std::optional<fs::path> drive_url = fs::path("C:/notes.git");
#else
    // Only where paths have drive letters; elsewhere "C:" is an ssh host.
    const std::optional<fs::path> drive;
    const std::optional<fs::path> drive_url = fs::path("/C:/notes.git");
#endif
    const Case cases[] = {
        {"/srv/notes.git", fs::path("/srv/notes.git")},
        {"file:///srv/notes.git", fs::path("/srv/notes.git")},
        {"../notes.git", fs::path("w/../notes.git")},
        {"notes", fs::path("w/notes")},
        {"dir/with:colon.git", fs::path("w/dir/with:colon.git")},
        {"host:notes.git", std::nullopt},
        {"git@host:notes.git", std::nullopt},
        {"ssh://host/notes.git", std::nullopt},
        {"https://host/notes.git", std::nullopt},
        {"git://host/notes.git", std::nullopt},
        {"C:/notes.git", drive},
        {"file:///C:/notes.git", drive_url},
        {"", std::nullopt},
        {"file://", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(local_path_of_remote(c.url, base), c.path) << c.url;
    }
}

}  // namespace
}  // namespace qel
