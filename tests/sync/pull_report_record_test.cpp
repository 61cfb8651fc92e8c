// What a pull's report says it recorded (recorded, next_attempt, the save's
// error) against the settings file as it lies on disk afterwards, read here
// as plain JSON rather than through the store; and whether this failure was
// the remote saying the repository does not exist. Runs through the fake
// git, Windows included.

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <qel_sync/sync/pull.hpp>

#include "fake_git/fake_git_fixture.hpp"
#include "sync_fixtures/file_bytes.hpp"
#include "sync_fixtures/temp_dir.hpp"
#include "sync_fixtures/temporary_home.hpp"

namespace qel {
namespace {

namespace fs = std::filesystem;
using testing::FakeGitDir;

// The "sync" member of `<home>/settings.json`; nothing when there is no
// such file.
std::optional<nlohmann::json> sync_member_on_disk(const fs::path& home) {
    std::error_code error;
    if (!fs::is_regular_file(home / "settings.json", error)) {
        return std::nullopt;
    }
    const nlohmann::json document =
        nlohmann::json::parse(testing::read_bytes(home / "settings.json"));
    return document.at("sync");
}

std::optional<std::string> text_member(const nlohmann::json& record, const char* key) {
    const auto member = record.find(key);
    if (member == record.end() || member->is_null()) {
        return std::nullopt;
    }
    return member->get<std::string>();
}

TEST(PullReportRecord, TheReportSaysWhatTheRecordFileHolds) {
    enum class Home { Writable, UnderAFile };
    struct Case {
        const char* name;
        const char* script;  // every git of the pull runs it
        Home home;
        bool succeeds;
        bool recorded;
        bool remote_gone;
        const char* reason;  // in the file afterwards; nullptr: none
    };
    const Case cases[] = {
        {"success", "", Home::Writable, true, true, false, nullptr},
        {"the network away",
         "stderr fatal: unable to access 'https://example.invalid/r.git/': Could not resolve "
         "host: example.invalid\\n\nexit 128\n",
         Home::Writable, false, true, false, "nonzero"},
        {"the repository gone", "stderr ERROR: Repository not found.\\n\nexit 128\n",
         Home::Writable, false, true, true, "remote-404"},
        {"a home that cannot be made",
         "stderr fatal: unable to access 'https://example.invalid/r.git/': Could not resolve "
         "host: example.invalid\\n\nexit 128\n",
         Home::UnderAFile, false, false, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::TemporaryHome guard;
        const testing::UniqueTempDir dir("qel-pull-report-");
        const fs::path worktree = dir.path() / "wt";
        fs::create_directories(worktree / ".git" / "refs");
        fs::create_directories(worktree / ".git" / "objects");
        testing::write_bytes(worktree / ".git" / "HEAD", "ref: refs/heads/main\n");
        fs::path home = dir.path() / "home";
        if (c.home == Home::UnderAFile) {
            testing::write_bytes(dir.path() / "a-file", "");
            home = dir.path() / "a-file" / "home";
        }
        // An earlier failure's retry time, which a remote-404 leaves alone.
        if (c.home == Home::Writable) {
            fs::create_directories(home);
            testing::write_bytes(home / "settings.json",
                                 "{\"sync\": {\"consecutive_failures\": 2, "
                                 "\"next_retry_after_ts\": \"2030-01-01T00:00:00Z\"}}\n");
        }
        const FakeGitDir git(c.script);
        PullBranchOptions options;
        options.home = home;
        const PullReport report = pull_branch("main", worktree, options);

        ASSERT_EQ(report.result.has_value(), c.succeeds);
        EXPECT_FALSE(report.refused);
        EXPECT_EQ(report.recorded, c.recorded);
        EXPECT_EQ(report.record_error.has_value(), !c.recorded);
        EXPECT_EQ(report.remote_gone, c.remote_gone);
        const std::optional<nlohmann::json> record = sync_member_on_disk(home);
        if (!c.recorded) {
            EXPECT_FALSE(record.has_value());
            EXPECT_EQ(report.next_attempt, std::nullopt);
            continue;
        }
        ASSERT_TRUE(record.has_value());
        EXPECT_EQ(report.next_attempt, text_member(*record, "next_retry_after_ts"));
        const std::optional<std::string> reason = text_member(*record, "last_failure_reason");
        if (c.reason == nullptr) {
            EXPECT_EQ(reason, std::nullopt);
            EXPECT_EQ(report.next_attempt, std::nullopt);
        } else {
            ASSERT_TRUE(reason.has_value());
            EXPECT_EQ(reason->rfind(c.reason, 0), 0u) << *reason;
        }
        if (c.remote_gone) {
            EXPECT_EQ(report.next_attempt, "2030-01-01T00:00:00Z");
        } else if (!c.succeeds) {
            // A retry time of its own, not the earlier failure's.
            EXPECT_NE(report.next_attempt, std::nullopt);
            EXPECT_NE(report.next_attempt, "2030-01-01T00:00:00Z");
        }
    }
}

}  // namespace
}  // namespace qel
