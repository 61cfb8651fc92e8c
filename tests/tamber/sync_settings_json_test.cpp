#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <qel_sync/tamber/sync_settings.hpp>

#include "tamber/settings_json_reader.hpp"
#include "tamber/sync_settings_json.hpp"

namespace qel {
namespace {

using Json = nlohmann::ordered_json;

SyncSettings with_state(SyncState state) {
    SyncSettings settings;
    settings.state = state;
    return settings;
}

struct ReadCase {
    const char* name;
    const char* record_text;               // the value of "sync", as JSON text
    std::optional<SyncSettings> expected;  // nullopt: the read must fail
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

SyncSettings every_field_set() {
    SyncSettings s;
    s.state = SyncState::Failing;
    s.remote_url = "https://example.com/r.git";
    s.last_prompted_ts = "2024-05-01T12:34:56Z";
    s.remind_after_ts = "not a timestamp at all";
    s.acked_ts = "";
    s.consecutive_failures = 4294967295U;
    s.recovered_aborts = 7;
    s.last_failure_ts = "2024-05-01T12:35:00Z";
    s.last_failure_reason = "remote-404";
    s.next_retry_after_ts = "2024-05-01T12:40:00Z";
    return s;
}

SyncSettings counters(std::uint32_t failures, std::uint32_t aborts) {
    SyncSettings s;
    s.consecutive_failures = failures;
    s.recovered_aborts = aborts;
    return s;
}

SyncSettings remote(std::optional<std::string> url) {
    SyncSettings s;
    s.remote_url = std::move(url);
    return s;
}

const std::vector<ReadCase> read_cases = {
    {"empty object is the default record", "{}", SyncSettings{}},
    {"only unknown keys is the default record", R"({"colour": "red", "x": [1, {"y": null}]})",
     SyncSettings{}},
    {"every field",
     R"({"state": "failing", "remote_url": "https://example.com/r.git",
         "last_prompted_ts": "2024-05-01T12:34:56Z", "remind_after_ts": "not a timestamp at all",
         "acked_ts": "", "consecutive_failures": 4294967295, "recovered_aborts": 7,
         "last_failure_ts": "2024-05-01T12:35:00Z", "last_failure_reason": "remote-404",
         "next_retry_after_ts": "2024-05-01T12:40:00Z"})",
     every_field_set()},
    {"keys in another order", R"({"recovered_aborts": 2, "state": "failing", "acked_ts": null})",
     [] {
         auto s = with_state(SyncState::Failing);
         s.recovered_aborts = 2;
         return s;
     }()},
    {"unset", R"({"state": "unset"})", with_state(SyncState::Unset)},
    {"enabled", R"({"state": "enabled"})", with_state(SyncState::Enabled)},
    {"declined", R"({"state": "declined"})", with_state(SyncState::Declined)},
    {"remind-later", R"({"state": "remind-later"})", with_state(SyncState::RemindLater)},
    {"failing", R"({"state": "failing"})", with_state(SyncState::Failing)},
    {"state in another case", R"({"state": "Remind-Later"})", std::nullopt},
    {"state with underscore", R"({"state": "remind_later"})", std::nullopt},
    {"state capitalised", R"({"state": "Enabled"})", std::nullopt},
    {"state with space", R"({"state": "enabled "})", std::nullopt},
    {"state null", R"({"state": null})", std::nullopt},
    {"state number", R"({"state": 1})", std::nullopt},
    {"state as object", R"({"state": {"enabled": null}})", std::nullopt},
    {"text null is absent", R"({"remote_url": null})", remote(std::nullopt)},
    {"text string is present", R"({"remote_url": "x"})", remote("x")},
    {"empty text is present", R"({"remote_url": ""})", remote("")},
    {"text number", R"({"remote_url": 5})", std::nullopt},
    {"text boolean", R"({"last_failure_reason": false})", std::nullopt},
    {"text array", R"({"next_retry_after_ts": ["2024"]})", std::nullopt},
    {"text object", R"({"acked_ts": {}})", std::nullopt},
    {"counter zero", R"({"consecutive_failures": 0})", counters(0, 0)},
    {"counter maximum", R"({"consecutive_failures": 4294967295, "recovered_aborts": 4294967295})",
     counters(4294967295U, 4294967295U)},
    {"counter above maximum", R"({"consecutive_failures": 4294967296})", std::nullopt},
    {"counter far above", R"({"recovered_aborts": 18446744073709551615})", std::nullopt},
    {"counter beyond 64 bits", R"({"recovered_aborts": 18446744073709551616})", std::nullopt},
    {"counter negative", R"({"consecutive_failures": -1})", std::nullopt},
    {"counter with fraction", R"({"consecutive_failures": 1.0})", std::nullopt},
    {"counter with exponent", R"({"consecutive_failures": 1e2})", std::nullopt},
    {"counter with fraction and exponent", R"({"recovered_aborts": 1.5E1})", std::nullopt},
    {"counter null", R"({"recovered_aborts": null})", std::nullopt},
    {"counter string", R"({"recovered_aborts": "3"})", std::nullopt},
    {"counter boolean", R"({"recovered_aborts": true})", std::nullopt},
    {"key in another case is unknown", R"({"State": 5, "REMOTE_URL": 1})", SyncSettings{}},
    {"one bad field spoils the whole record", R"({"state": "enabled", "remote_url": "u",
         "recovered_aborts": 3, "consecutive_failures": -2})",
     std::nullopt},
    {"bad field before good ones", R"({"remote_url": 1, "state": "enabled"})", std::nullopt},
    {"null record", "null", std::nullopt},
    {"string record", R"("enabled")", std::nullopt},
    {"number record", "3", std::nullopt},
    {"array record", R"(["enabled"])", std::nullopt},
};

class RecordReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(RecordReadTest, FollowsTheReadingRules) {
    const auto& c = GetParam();
    const auto value = tamber::parse_settings_text(c.record_text);
    ASSERT_TRUE(value.has_value()) << "test document does not parse: " << c.record_text;
    const auto record = sync_settings_from_json(*value);
    if (c.expected) {
        ASSERT_TRUE(record.has_value()) << record.error().message;
        EXPECT_EQ(record.value(), *c.expected);
    } else {
        EXPECT_FALSE(record.has_value());
    }
}

INSTANTIATE_TEST_SUITE_P(Documents, RecordReadTest, ::testing::ValuesIn(read_cases),
                         [](const auto& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p != '\0'; ++p) {
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             }
                             return name;
                         });

TEST(RecordJson, WritesExactlyTheTenKeysInOrderWithNullForAbsentTexts) {
    const Json json = to_json(SyncSettings{});
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"state", "remote_url", "last_prompted_ts",
                                              "remind_after_ts", "acked_ts", "consecutive_failures",
                                              "recovered_aborts", "last_failure_ts",
                                              "last_failure_reason", "next_retry_after_ts"}));
    EXPECT_EQ(json["state"], "unset");
    for (const char* text_key : {"remote_url", "last_prompted_ts", "remind_after_ts", "acked_ts",
                                 "last_failure_ts", "last_failure_reason", "next_retry_after_ts"}) {
        EXPECT_TRUE(json[text_key].is_null()) << text_key;
    }
    EXPECT_TRUE(json["consecutive_failures"].is_number_unsigned());
    EXPECT_EQ(json["consecutive_failures"], 0U);
}

TEST(RecordJson, EveryStateSurvivesWriteAndRead) {
    for (auto state : {SyncState::Unset, SyncState::Enabled, SyncState::Declined,
                       SyncState::RemindLater, SyncState::Failing}) {
        auto settings = every_field_set();
        settings.state = state;
        const auto back = sync_settings_from_json(to_json(settings));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back.value(), settings);
        EXPECT_EQ(sync_state_from_json_string(to_json_string(state)), state);
    }
    EXPECT_EQ(to_json_string(SyncState::RemindLater), "remind-later");
}

TEST(RecordJson, SignedIntegersBuiltInMemoryAreReadByValue) {
    Json json = Json::object();
    json["consecutive_failures"] = 5;  // a signed int, as code would build it
    json["recovered_aborts"] = std::int64_t{4294967295};
    const auto record = sync_settings_from_json(json);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->consecutive_failures, 5U);
    EXPECT_EQ(record->recovered_aborts, 4294967295U);

    json["recovered_aborts"] = std::int64_t{-5};
    EXPECT_FALSE(sync_settings_from_json(json).has_value());
    json["recovered_aborts"] = std::int64_t{4294967296};
    EXPECT_FALSE(sync_settings_from_json(json).has_value());
}

}  // namespace
}  // namespace qel
