#include "rounds/pull_json.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include <qel_sync/text/utf8.hpp>

namespace qel::cli {

namespace {

using Json = nlohmann::ordered_json;

std::string hex_of(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0f];
    }
    return hex;
}

// A name that must still identify what it names: as text, and when it is
// not valid UTF-8 also byte for byte in "<key>_hex".
void put_name(Json& object, const std::string& key, const std::string& bytes) {
    if (is_valid_utf8(bytes)) {
        object[key] = bytes;
        return;
    }
    object[key] = decode_utf8_lossy(bytes);
    object[key + "_hex"] = hex_of(bytes);
}

Json text_or_null(const std::string& text) {
    return text.empty() ? Json(nullptr) : Json(decode_utf8_lossy(text));
}

Json text_or_null(const std::optional<std::string>& text) {
    return text ? text_or_null(*text) : Json(nullptr);
}

}  // namespace

std::string pull_json_line(const PullJsonReport& report) {
    const PullOutcome& outcome = *report.outcome;
    Json object;
    object["time"] = report.time;
    put_name(object, "worktree", report.target->shown);
    put_name(object, "branch", report.target->branch);
    object["ok"] = outcome.succeeded;
    object["old"] = text_or_null(outcome.old_commit);
    object["new"] = text_or_null(outcome.new_commit);
    object["stashed"] = text_or_null(outcome.stash_commit);
    object["reason"] = outcome.succeeded ? Json(nullptr) : text_or_null(outcome.reason);
    object["message"] = decode_utf8_lossy(outcome.message);
    object["next_retry"] = outcome.succeeded ? Json(nullptr) : text_or_null(report.next_retry);
    if (report.on_change) {
        const std::string error =
            describe_hook_failure(*report.on_change, report.on_change_timeout);
        object["on_change"] =
            Json{{"ok", report.on_change->succeeded()}, {"error", text_or_null(error)}};
    } else {
        object["on_change"] = nullptr;
    }
    if (outcome.from_sync) {
        Json conflicts = Json::array();
        for (const SyncConflict& conflict : outcome.conflicts) {
            conflicts.push_back(Json{{"path", decode_utf8_lossy(conflict.path)},
                                     {"copy", text_or_null(conflict.copy)},
                                     {"kind", std::string(conflict_kind_name(conflict.kind))}});
        }
        object["conflicts"] = std::move(conflicts);
        // A list long enough for a person or a script to act on, and the
        // count: a sync after an event overflow may leave out tens of
        // thousands of young files, which would make the object megabytes.
        Json left_out = Json::array();
        const std::size_t listed = std::min(outcome.left_out.size(), kLeftOutListedInJson);
        for (std::size_t i = 0; i < listed; ++i) {
            left_out.push_back(decode_utf8_lossy(outcome.left_out[i].path));
        }
        object["left_out"] = std::move(left_out);
        object["left_out_count"] = outcome.left_out.size();
    }
    Json steps = Json::array();
    for (const StepTime& step : outcome.steps) {
        steps.push_back(
            Json{{"step", std::string(step_name(step.step))}, {"ms", step.took.count()}});
    }
    object["steps"] = std::move(steps);
    // Every string is valid UTF-8 by now; "strict" would only ever throw on
    // a fault of this function.
    return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace qel::cli
