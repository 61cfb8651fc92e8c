#include "status/status_state_json.hpp"

#include <nlohmann/json.hpp>

#include <qel_sync/sync/working_copy_state.hpp>

#include "command_line/arguments.hpp"
#include "status/status_conflicts.hpp"
#include "watch/watch_presence.hpp"
#include "watch/working_copy_claim.hpp"

namespace qel::cli {

namespace {

using Json = nlohmann::json;

Json text_or_null(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

}  // namespace

std::string working_copy_state_json(const std::optional<std::string>& working_copy,
                                    const std::filesystem::path& home) {
    const std::filesystem::path dir =
        working_copy ? path_from_argument(*working_copy) : std::filesystem::path();
    const WorkingCopyState state = working_copy ? read_working_copy_state(dir) : WorkingCopyState{};
    std::optional<std::uint32_t> pid = working_copy ? watch_of_working_copy(dir) : std::nullopt;
    if (!pid) {
        pid = running_watch(home);
    }
    Json document = Json::object();
    document["working_copy"] = text_or_null(working_copy);
    document["home"] = path_as_text(home);
    document["watch"] = pid ? Json{{"running", true}, {"pid", *pid}} : Json{{"running", false}};
    document["paused"] = watch_paused(home);
    document["last_success"] = state.last_success ? Json{{"time", state.last_success->time},
                                                         {"command", state.last_success->command},
                                                         {"commit", state.last_success->commit}}
                                                  : Json(nullptr);
    if (state.last_attempt) {
        const WorkingCopyAttempt& attempt = *state.last_attempt;
        Json kind = nullptr;
        if (attempt.failure_kind) {
            kind = *attempt.failure_kind == SyncFailureKind::Network ? "network" : "needs-person";
        }
        document["last_attempt"] = {
            {"time", attempt.time},
            {"command", attempt.command},
            {"outcome", std::string(attempt_outcome_name(attempt.outcome))},
            {"failure_kind", kind},
            {"reason", attempt.reason.empty() ? Json(nullptr) : Json(attempt.reason)}};
    } else {
        document["last_attempt"] = nullptr;
    }
    document["next_check"] = pid ? text_or_null(state.next_check) : Json(nullptr);
    Json conflicts = Json::array();
    if (working_copy) {
        for (const ShownConflict& conflict : conflicts_to_show(dir, state)) {
            conflicts.push_back(
                {{"path", conflict.path},
                 {"copy", conflict.copy},
                 {"kind", conflict.kind ? Json(std::string(conflict_kind_name(*conflict.kind)))
                                        : Json(nullptr)}});
        }
    }
    document["open_conflicts"] = std::move(conflicts);
    Json left_out = Json::array();
    for (const SyncLeftOut& file : state.left_out) {
        left_out.push_back(
            {{"path", file.path}, {"why", std::string(left_out_why_name(file.why))}});
    }
    document["left_out"] = std::move(left_out);
    return document.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace qel::cli
