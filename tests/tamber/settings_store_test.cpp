#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <qel_sync/tamber/settings_error.hpp>
#include <qel_sync/tamber/settings_store.hpp>

#include "default_document.hpp"
#include "number_documents.hpp"
#include "settings_home.hpp"
#include "tamber/file_replace.hpp"
#include "tamber/settings_backup.hpp"
#include "tamber/settings_json_reader.hpp"
#include "tamber/settings_json_writer.hpp"
#include "tamber/sync_settings_json.hpp"

namespace qel {
namespace {

using testing::default_document;
using Json = nlohmann::ordered_json;
using Entries = std::vector<std::string>;

SyncSettings enabled_with_reason(std::string reason) {
    SyncSettings s;
    s.state = SyncState::Enabled;
    s.consecutive_failures = 3;
    s.last_failure_reason = std::move(reason);
    return s;
}

class SettingsStore : public testing::SettingsHomeTest {
  protected:
    // Saves and expects success.
    void save(const SyncSettings& settings) {
        const auto status = save_sync_settings(settings);
        ASSERT_TRUE(status) << status.error().message();
    }
    std::vector<std::string> backups() const {
        std::vector<std::string> names;
        for (const auto& name : home_entries()) {
            if (name.starts_with("settings.json.corrupt-")) {
                names.push_back(name);
            }
        }
        return names;
    }
};

TEST_F(SettingsStore, FirstLoadCreatesTheHomeDirectoryButNoFile) {
    ASSERT_FALSE(std::filesystem::exists(home_));
    EXPECT_EQ(load_sync_settings(), SyncSettings{});
    EXPECT_TRUE(std::filesystem::is_directory(home_));
    EXPECT_EQ(home_entries(), Entries{});
}

TEST_F(SettingsStore, FirstSaveWritesTheDefaultDocumentAndNothingElse) {
    save(SyncSettings{});
    EXPECT_EQ(read_settings(), default_document);
    EXPECT_EQ(home_entries(), Entries{"settings.json"});
}

TEST_F(SettingsStore, OtherMembersKeepTheirPlaceAndSyncIsReplacedInPosition) {
    write_settings(R"({"theme": {"dark": true, "sizes": [1, 2.5, -7e-3]},
        "sync": {"state": "enabled", "extra": 1}, "window": "main", "empty": {}})");
    auto record = load_sync_settings();
    EXPECT_EQ(record.state, SyncState::Enabled);
    record.recovered_aborts = 2;
    save(record);
    EXPECT_EQ(read_settings(),
              "{\n"
              "  \"theme\": {\n"
              "    \"dark\": true,\n"
              "    \"sizes\": [\n"
              "      1,\n"
              "      2.5,\n"
              "      -0.007\n"
              "    ]\n"
              "  },\n"
              "  \"sync\": {\n"
              "    \"state\": \"enabled\",\n"
              "    \"remote_url\": null,\n"
              "    \"last_prompted_ts\": null,\n"
              "    \"remind_after_ts\": null,\n"
              "    \"acked_ts\": null,\n"
              "    \"consecutive_failures\": 0,\n"
              "    \"recovered_aborts\": 2,\n"
              "    \"last_failure_ts\": null,\n"
              "    \"last_failure_reason\": null,\n"
              "    \"next_retry_after_ts\": null\n"
              "  },\n"
              "  \"window\": \"main\",\n"
              "  \"empty\": {}\n"
              "}");
    EXPECT_EQ(backups(), Entries{});
}

TEST_F(SettingsStore, SyncIsAddedAfterTheExistingMembers) {
    write_settings(R"({"zeta": 1, "alpha": [null]})");
    save(SyncSettings{});
    const std::string text = read_settings();
    EXPECT_TRUE(
        text.starts_with("{\n  \"zeta\": 1,\n  \"alpha\": [\n    null\n  ],\n  \"sync\": {\n"))
        << text;
    EXPECT_TRUE(text.ends_with("\"next_retry_after_ts\": null\n  }\n}")) << text;
}

TEST_F(SettingsStore, InvalidSyncMemberIsReplacedWhateverItHeld) {
    for (const char* held : {"null", "\"enabled\"", "[1]", R"({"state": "Enabled"})"}) {
        write_settings(std::string(R"({"a": 1, "sync": )") + held + "}");
        EXPECT_EQ(load_sync_settings(), SyncSettings{}) << held;
        save(enabled_with_reason("x"));
        EXPECT_EQ(load_sync_settings(), enabled_with_reason("x")) << held;
        EXPECT_TRUE(read_settings().starts_with("{\n  \"a\": 1,\n  \"sync\": {\n")) << held;
    }
}

TEST_F(SettingsStore, RepeatedKeyInTheFileKeepsFirstPositionAndLastValue) {
    write_settings(R"({"a": 1, "sync": {"state": "declined"}, "b": 2, "a": 3,
                      "sync": {"state": "enabled", "state": "failing"}})");
    EXPECT_EQ(load_sync_settings().state, SyncState::Failing);
    save(SyncSettings{});
    EXPECT_TRUE(read_settings().starts_with("{\n  \"a\": 3,\n  \"sync\": {\n")) << read_settings();
    EXPECT_TRUE(read_settings().ends_with("  },\n  \"b\": 2\n}")) << read_settings();
}

TEST_F(SettingsStore, UnknownRecordKeyIsIgnoredByLoadAndDroppedBySave) {
    write_settings(R"({"sync": {"state": "declined", "future_field": [1, 2]}})");
    const auto record = load_sync_settings();
    EXPECT_EQ(record.state, SyncState::Declined);
    save(record);
    EXPECT_EQ(read_settings().find("future_field"), std::string::npos);
}

TEST_F(SettingsStore, LoadFallsBackToDefaultAndTouchesNothing) {
    const std::string record = R"({"sync": {"state": "enabled"}})";
    const std::vector<std::string> files = {
        "",
        "\xEF\xBB\xBF" + record,
        record + " trailing",
        record + "\n{}",
        "{\"sync\": {\"state\": \"enabled\", \"remote_url\": \"\xFF\"}}",
        R"({"sync": {"state": "enabled"})",
        R"([{"sync": {"state": "enabled"}}])",
        R"({"sync": {"state": "enabled", "consecutive_failures": 1.0}})",
        R"({"sync": {"state": "enabled", "recovered_aborts": 4294967296}})",
        R"({"Sync": {"state": "enabled"}})",
    };
    for (const auto& content : files) {
        write_settings(content);
        EXPECT_EQ(load_sync_settings(), SyncSettings{}) << content;
        EXPECT_EQ(read_settings(), content);
        EXPECT_EQ(home_entries(), Entries{"settings.json"});
    }
    write_settings(record + "\n");
    EXPECT_EQ(load_sync_settings().state, SyncState::Enabled) << "control: the valid file";
}

TEST_F(SettingsStore, SaveThenLoadGivesTheSameRecord) {
    std::vector<SyncSettings> records;
    records.push_back(SyncSettings{});
    records.push_back(enabled_with_reason("nonzero: error: \"quoted\"\n\tline two \\ caf\xC3\xA9"));
    SyncSettings full;
    full.state = SyncState::RemindLater;
    full.remote_url = "git@example.com:a/b.git";
    full.last_prompted_ts = "2024-05-01T12:34:56Z";
    full.remind_after_ts = "";
    full.acked_ts = "not a timestamp";
    full.consecutive_failures = 4294967295U;
    full.recovered_aborts = 4294967294U;
    full.last_failure_ts = std::string("\x01\x1f\x7f/", 4);
    full.last_failure_reason = "\xF0\x9F\x98\x80 \xE2\x80\xA8 \xEF\xBF\xBF";
    full.next_retry_after_ts = "2038-01-19T03:14:08Z";
    records.push_back(full);
    for (auto state : {SyncState::Declined, SyncState::Failing}) {
        SyncSettings s;
        s.state = state;
        s.remote_url = "";
        records.push_back(s);
    }
    write_settings(R"({"keep": [1, {"x": "y"}]})");
    for (const auto& record : records) {
        save(record);
        EXPECT_EQ(load_sync_settings(), record);
        EXPECT_TRUE(read_settings().starts_with("{\n  \"keep\": [\n    1,\n"));
    }
}

TEST_F(SettingsStore, RecordThatIsNoTextIsRefusedBeforeAnyWrite) {
    write_settings(R"({"a": 1})");
    const auto status = save_sync_settings(enabled_with_reason("bad \xC3 byte"));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), SettingsErrc::InvalidData);
    EXPECT_EQ(read_settings(), R"({"a": 1})");
    EXPECT_EQ(home_entries(), Entries{"settings.json"});
}

TEST_F(SettingsStore, UnreadableFileIsLeftAloneAndTheSaveFails) {
    // A directory of that name can be neither read nor replaced by a file.
    std::filesystem::create_directories(settings_file() / "inside");
    EXPECT_EQ(load_sync_settings(), SyncSettings{});
    EXPECT_FALSE(save_sync_settings(SyncSettings{}));
    EXPECT_TRUE(std::filesystem::is_directory(settings_file() / "inside"));
    EXPECT_EQ(home_entries(), Entries{"settings.json"});
}

struct UnusableFile {
    const char* name;
    std::string content;
};

void PrintTo(const UnusableFile& f, std::ostream* os) {
    *os << f.name;
}

class SettingsStoreUnusableFile : public SettingsStore,
                                  public ::testing::WithParamInterface<UnusableFile> {};

TEST_P(SettingsStoreUnusableFile, IsBackedUpThenReplacedByTheNewDocument) {
    const std::string old_content = GetParam().content;
    write_settings(old_content);
    save(SyncSettings{});
    EXPECT_EQ(read_settings(), default_document);
    const auto kept = backups();
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_TRUE(std::regex_match(kept[0], std::regex(R"(settings\.json\.corrupt-\d{8}T\d{6}Z)")))
        << kept[0];
    EXPECT_EQ(testing::read_bytes(home_ / kept[0]), old_content);

    // A second unusable file gets a backup of its own; the first one stays.
    write_settings(old_content + " again");
    save(SyncSettings{});
    const auto kept_now = backups();
    ASSERT_EQ(kept_now.size(), 2U);
    EXPECT_EQ(testing::read_bytes(home_ / kept[0]), old_content);
    const auto& second = kept_now[0] == kept[0] ? kept_now[1] : kept_now[0];
    EXPECT_EQ(testing::read_bytes(home_ / second), old_content + " again");
    EXPECT_EQ(home_entries().size(), 3U) << "no temporary file may remain";
}

INSTANTIATE_TEST_SUITE_P(
    Files, SettingsStoreUnusableFile,
    ::testing::Values(UnusableFile{"array", R"([{"sync": {"state": "enabled"}}])"},
                      UnusableFile{"string", R"("text")"}, UnusableFile{"not_json", "theme = dark"},
                      UnusableFile{"byte_order_mark", "\xEF\xBB\xBF{\"a\": 1}"},
                      UnusableFile{"not_utf8", "{\"a\": \"\xFF\xFE\"}"}, UnusableFile{"empty", ""},
                      UnusableFile{"truncated", "{\"a\": [1, 2"}));

TEST_F(SettingsStore, BackupNeverOverwritesAnEarlierOne) {
    std::filesystem::create_directories(home_);
    const auto when = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} +
                      std::chrono::hours{12} + std::chrono::minutes{34} + std::chrono::seconds{56};
    EXPECT_EQ(tamber::compact_utc_stamp(when), "20240501T123456Z");
    const std::string base = "settings.json.corrupt-20240501T123456Z";
    testing::write_bytes(home_ / base, "earliest");
    for (const char* content : {"second", "third"}) {
        const auto kept = tamber::keep_backup(settings_file(), content, when);
        ASSERT_TRUE(kept) << kept.error().message();
    }
    EXPECT_EQ(testing::read_bytes(home_ / base), "earliest");
    EXPECT_EQ(testing::read_bytes(home_ / (base + "-1")), "second");
    EXPECT_EQ(testing::read_bytes(home_ / (base + "-2")), "third");
}

// Each save of the same damaged bytes (a file the user puts back, or saves
// that fail after the backup) would otherwise add a copy.
TEST_F(SettingsStore, SameDamagedBytesAreBackedUpOnce) {
    write_settings("theme = dark");
    save(SyncSettings{});
    write_settings("theme = dark");
    save(SyncSettings{});
    const auto kept = backups();
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_EQ(testing::read_bytes(home_ / kept[0]), "theme = dark");
    // A prefix of the earlier bytes, and more than them, are other bytes.
    for (const char* other : {"theme = dar", "theme = dark!"}) {
        write_settings(other);
        save(SyncSettings{});
    }
    EXPECT_EQ(backups().size(), 3U);
    EXPECT_EQ(read_settings(), default_document);
}

class SettingsStoreNumbers : public SettingsStore,
                             public ::testing::WithParamInterface<testing::NumberDocument> {};

TEST_P(SettingsStoreNumbers, SaveWritesTheNumberBackAsReadOrAsTheSameValue) {
    const auto& d = GetParam();
    write_settings(d.file());
    EXPECT_EQ(load_sync_settings(), SyncSettings{});
    save(SyncSettings{});
    EXPECT_EQ(read_settings(), d.saved());
    EXPECT_EQ(backups(), Entries{});
    // And once more: what the save wrote reads back as itself.
    save(SyncSettings{});
    EXPECT_EQ(read_settings(), d.saved());
}

INSTANTIATE_TEST_SUITE_P(Numbers, SettingsStoreNumbers,
                         ::testing::ValuesIn(testing::number_documents));

TEST_F(SettingsStore, CounterBeyondItsRangeIsNoRecordWhateverItsSpelling) {
    for (const std::string counter : {"18446744073709551617", "1e400", "4294967296", "1e-400"}) {
        write_settings(R"({"sync": {"state": "enabled", "recovered_aborts": )" + counter + "}}");
        EXPECT_EQ(load_sync_settings(), SyncSettings{}) << counter;
    }
}

// "deep": N nested arrays inside the document object, and its pretty form.
struct DeepDocument {
    std::string file;
    std::string saved;
};

DeepDocument deep_document(std::size_t arrays) {
    DeepDocument d;
    d.file = R"({"sync": {"state": "declined"}, "deep": )" + std::string(arrays, '[') +
             std::string(arrays, ']') + "}";
    SyncSettings declined;
    declined.state = SyncState::Declined;
    Json record = Json::object();
    record["sync"] = to_json(declined);
    auto text = tamber::render_settings_text(record).value();
    text.resize(text.size() - 2);  // "\n}"
    text += ",\n  \"deep\": ";
    for (std::size_t level = 1; level < arrays; ++level) {
        text += "[\n" + std::string(2 * (level + 1), ' ');
    }
    text += "[]";
    for (std::size_t level = arrays - 1; level >= 1; --level) {
        text += "\n" + std::string(2 * level, ' ') + "]";
    }
    d.saved = text + "\n}";
    return d;
}

TEST_F(SettingsStore, NestingAtTheLimitIsKeptAndJustPastItIsNoDocument) {
    // The document object is the first level; the limit is 512 levels.
    const auto at_limit = deep_document(511);
    write_settings(at_limit.file);
    EXPECT_EQ(load_sync_settings().state, SyncState::Declined);
    auto record = load_sync_settings();
    record.recovered_aborts = 1;
    save(record);
    auto expected = at_limit.saved;
    expected.replace(expected.find("\"recovered_aborts\": 0"), 21, "\"recovered_aborts\": 1");
    EXPECT_EQ(read_settings(), expected);
    EXPECT_EQ(backups(), Entries{});

    const auto past_limit = deep_document(512);
    write_settings(past_limit.file);
    EXPECT_EQ(load_sync_settings(), SyncSettings{});
    save(SyncSettings{});
    EXPECT_EQ(read_settings(), default_document);
    const auto kept = backups();
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_EQ(testing::read_bytes(home_ / kept[0]), past_limit.file);
}

TEST_F(SettingsStore, TemporaryFileOfARunningProcessIsLeftAlone) {
    // This process runs; its own name pattern must survive another save
    // (another thread may be writing it).
    write_settings("{}");
    const auto ours = tamber::temporary_sibling(settings_file(), testing::current_process_id());
    testing::write_bytes(ours, "partial");
    // Names that only look similar are no temporary files of the store.
    const auto other = home_ / "settings.json.tmp-1-notsixteenhex";
    testing::write_bytes(other, "x");
    save(SyncSettings{});
    EXPECT_EQ(testing::read_bytes(ours), "partial");
    EXPECT_TRUE(std::filesystem::exists(other));
    EXPECT_EQ(read_settings(), default_document);
}

}  // namespace
}  // namespace qel
