// `status`: the stored record, as text for people and as the settings
// file's own JSON form.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <qel_sync/tamber/settings_store.hpp>

#include "sync/timestamp.hpp"
#include "sync_fixtures/fixture_test.hpp"
#include "tamber/settings_json_writer.hpp"
#include "tamber/sync_settings_json.hpp"
#include "tool_test_support.hpp"

namespace qel::testing {
namespace {

// Every line after the first indented by two spaces: how the record's form
// sits under "sync" in the file.
std::string nested(const std::string& text) {
    std::string out;
    for (const char c : text) {
        out += c;
        if (c == '\n') {
            out += "  ";
        }
    }
    return out;
}

SyncSettings unusual_record() {
    SyncSettings record;
    record.state = SyncState::RemindLater;
    record.remote_url = "https://example.invalid/team/repo.git";
    record.acked_ts = "not a time at all";
    record.consecutive_failures = 4294967295u;
    record.recovered_aborts = 7;
    record.last_failure_ts = "2025-03-04T05:06:07Z";
    record.last_failure_reason = "nonzero: first line\n\t\"quoted\" \\ caf\xc3\xa9 \x01";
    record.next_retry_after_ts = "2025-03-05T05:06:07Z";
    return record;
}

TEST(ToolStatus, JsonIsTheRecordsFileFormByteForByte) {
    run_fixture_test([] {
        const TemporaryHome home;
        const SyncSettings record = unusual_record();
        ASSERT_TRUE(save_sync_settings(record));

        const ChildOutput run = run_tool({"status", "--json"});
        EXPECT_EQ(run.exit_code, 0u) << run.err;
        EXPECT_EQ(run.err, "");
        const std::optional<std::string> form = tamber::render_settings_text(to_json(record));
        ASSERT_TRUE(form.has_value());
        // The form, and one line feed so that a shell prompt starts on a
        // line of its own.
        EXPECT_EQ(run.out, *form + "\n");
        // The same bytes as the file holds under "sync", read without the
        // library's writer.
        ASSERT_FALSE(run.out.empty());
        const std::string printed = run.out.substr(0, run.out.size() - 1);
        EXPECT_EQ(read_bytes(home.settings_file()), "{\n  \"sync\": " + nested(printed) + "\n}");
    });
}

TEST(ToolStatus, JsonWithoutASettingsFileIsTheDefaultRecord) {
    run_fixture_test([] {
        const TemporaryHome home;
        const ChildOutput run = run_tool({"status", "--json"});
        EXPECT_EQ(run.exit_code, 0u);
        EXPECT_EQ(run.out,
                  "{\n"
                  "  \"state\": \"unset\",\n"
                  "  \"remote_url\": null,\n"
                  "  \"last_prompted_ts\": null,\n"
                  "  \"remind_after_ts\": null,\n"
                  "  \"acked_ts\": null,\n"
                  "  \"consecutive_failures\": 0,\n"
                  "  \"recovered_aborts\": 0,\n"
                  "  \"last_failure_ts\": null,\n"
                  "  \"last_failure_reason\": null,\n"
                  "  \"next_retry_after_ts\": null\n"
                  "}\n");
        // Reading is not writing.
        EXPECT_FALSE(std::filesystem::exists(home.settings_file()));
    });
}

TEST(ToolStatus, TextShowsTheFailureAndTheRetryAsATimeAndFromNow) {
    run_fixture_test([] {
        const TemporaryHome home;
        SyncSettings record;
        record.state = SyncState::Failing;
        record.consecutive_failures = 3;
        record.recovered_aborts = 2;
        record.last_failure_ts = now_rfc3339();
        record.last_failure_reason = "nonzero: error: could not apply\n\x1b[31mred";
        // Half a minute of slack, so that the minutes shown cannot change
        // while the tool starts.
        record.next_retry_after_ts = timestamp_after(*record.last_failure_ts, 14 * 60 + 30);
        ASSERT_TRUE(save_sync_settings(record));

        const ChildOutput run = run_tool({"status"});
        EXPECT_EQ(run.exit_code, 0u) << run.err;
        const std::string& out = run.out;
        EXPECT_NE(out.find("state:                failing\n"), std::string::npos) << out;
        EXPECT_NE(out.find("consecutive failures: 3\n"), std::string::npos) << out;
        EXPECT_NE(out.find("last failure:         " + *record.last_failure_ts), std::string::npos)
            << out;
        EXPECT_NE(out.find("last failure reason:  nonzero: error: could not apply\n"
                           "                      ?[31mred\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(
            out.find("next retry:           " + *record.next_retry_after_ts + " (in 14 min)\n"),
            std::string::npos)
            << out;
        EXPECT_NE(out.find("recovered aborts:     2\n"), std::string::npos) << out;
        // Standard output is a pipe here, not a terminal: no colour.
        EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    });
}

// Written by hand, not by the library: an extra member in the record, a
// state the store's strict reading refuses ("Enabled"), another member of
// the document around it, and a key written with an escape.
constexpr const char* kHandWrittenSettings =
    "{\n"
    "  \"theme\": \"dark\",\n"
    "  \"sy\\u006ec\": {\n"
    "    \"state\": \"Enabled\",\n"
    "    \"future_field\": \"x\",\n"
    "    \"consecutive_failures\": 2\n"
    "  },\n"
    "  \"editor\": {\"tab\": 4}\n"
    "}\n";

TEST(ToolStatus, JsonPrintsTheSyncMembersOwnBytesEvenWhenTheStoreRefusesThem) {
    run_fixture_test([] {
        const TemporaryHome home;
        write_bytes(home.settings_file(), kHandWrittenSettings);
        const ChildOutput run = run_tool({"status", "--json"});
        EXPECT_EQ(run.exit_code, 0u) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out,
                  "{\n"
                  "  \"state\": \"Enabled\",\n"
                  "  \"future_field\": \"x\",\n"
                  "  \"consecutive_failures\": 2\n"
                  "}\n");
        EXPECT_EQ(read_bytes(home.settings_file()), kHandWrittenSettings);
    });
}

TEST(ToolStatus, JsonOfAOneLineMemberIsItsBytesAsTheyAre) {
    run_fixture_test([] {
        const TemporaryHome home;
        write_bytes(home.settings_file(),
                    "{\"sync\": {\"state\":\"failing\" , \"x\": [1, {\"y\": \"}\\\"\"}]},\"sync\":"
                    "{\"state\": \"declined\"}}");
        const ChildOutput run = run_tool({"status", "--json"});
        EXPECT_EQ(run.exit_code, 0u) << run.err;
        // A repeated key: the last value counts, as the store reads it.
        EXPECT_EQ(run.out, "{\"state\": \"declined\"}\n");
    });
}

TEST(ToolStatus, TextSaysWhenTheRecordIsInvalidAndNamesTheWorkingCopy) {
    run_fixture_test([] {
        const TemporaryHome home;
        write_bytes(home.settings_file(), kHandWrittenSettings);
        const ChildOutput run = run_tool({"status"});
        EXPECT_EQ(run.exit_code, 0u) << run.err;
        EXPECT_NE(run.out.find("working copy:         unknown\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("state:                unset\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("note:                 the record in the settings file is invalid "
                               "(\"state\" is \"Enabled\", not one of"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(read_bytes(home.settings_file()), kHandWrittenSettings);
    });
}

// Plain status reads and never writes: a file that holds no JSON stays as
// it is, and no backup of it appears.
TEST(ToolStatus, PlainStatusLeavesAFileWithoutJsonAloneAndSaysSo) {
    run_fixture_test([] {
        const TemporaryHome home;
        write_bytes(home.settings_file(), "theme = dark\n");
        const ChildOutput run = run_tool({"status"});
        EXPECT_EQ(run.exit_code, 0u) << run.err;
        EXPECT_NE(run.out.find("note:                 the settings file holds no JSON object"),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(read_bytes(home.settings_file()), "theme = dark\n");
        std::vector<std::string> names;
        for (const auto& entry :
             std::filesystem::directory_iterator(home.settings_file().parent_path())) {
            names.push_back(entry.path().filename().string());
        }
        EXPECT_EQ(names, std::vector<std::string>{"settings.json"});

        const ChildOutput json = run_tool({"status", "--json"});
        EXPECT_EQ(json.exit_code, 1u);
        EXPECT_EQ(json.out, "");
        EXPECT_EQ(json.err, "qel-sync: the settings file holds no JSON object\n");

        // Once a save has kept it aside, status names the backup.
        SyncSettings record;
        ASSERT_TRUE(save_sync_settings(record));
        const ChildOutput after = run_tool({"status"});
        EXPECT_NE(after.out.find("note:                 an earlier file that held no JSON was "
                                 "kept as settings.json.corrupt-"),
                  std::string::npos)
            << after.out;
    });
}

TEST(ToolStatus, AnUnreadableSettingsFileIsSaid) {
    run_fixture_test([] {
        const TemporaryHome home;
        // A directory where the file should be: no read succeeds, root's
        // included.
        std::filesystem::create_directories(home.settings_file());
        const ChildOutput run = run_tool({"status"});
        EXPECT_EQ(run.exit_code, 0u) << run.err;
        EXPECT_NE(run.out.find("note:                 the settings file cannot be read (it is no "
                               "regular file); shown is the default record"),
                  std::string::npos)
            << run.out;
        const ChildOutput json = run_tool({"status", "--json"});
        EXPECT_EQ(json.exit_code, 1u);
        EXPECT_EQ(json.err, "qel-sync: the settings file cannot be read: it is no regular file\n");
    });
}

}  // namespace
}  // namespace qel::testing
