#include <qel_sync/sync/working_copy_state.hpp>

#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include <qel_sync/platform/file_lock.hpp>

#include "git_dir.hpp"
#include "working_copy_state_file.hpp"

namespace qel {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr const char* kStateFile = "qel-sync-state.json";
constexpr const char* kStateLock = "qel-sync-state.lock";
// Every writer holds the lock, so one name for the temporary file serves.
constexpr const char* kStateTemporary = "qel-sync-state.json.tmp";
// A file far larger than any state is no state of ours.
constexpr std::uintmax_t kLargestState = std::uintmax_t{4} << 20;
// A pull or sync waits this long at most for another update to finish.
constexpr std::chrono::milliseconds kLockWait{1000};

constexpr std::pair<SyncLeftOut::Why, std::string_view> kWhyNames[] = {
    {SyncLeftOut::Why::OwnRepository, "own-repository"},
    {SyncLeftOut::Why::TooLarge, "too-large"},
    {SyncLeftOut::Why::BeingWritten, "being-written"},
    {SyncLeftOut::Why::CannotAdd, "cannot-add"},
};

constexpr std::pair<WorkingCopyAttempt::Outcome, std::string_view> kOutcomeNames[] = {
    {WorkingCopyAttempt::Outcome::Ok, "ok"},
    {WorkingCopyAttempt::Outcome::Failed, "failed"},
    {WorkingCopyAttempt::Outcome::Refused, "refused"},
};

std::optional<std::string> text_member(const Json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

const Json* object_member(const Json& object, const char* name) {
    const auto found = object.find(name);
    return found != object.end() && found->is_object() ? &*found : nullptr;
}

std::optional<WorkingCopySuccess> success_from(const Json& object) {
    const Json* member = object_member(object, "last_success");
    if (member == nullptr) {
        return std::nullopt;
    }
    const std::optional<std::string> time = text_member(*member, "time");
    if (!time) {
        return std::nullopt;
    }
    return WorkingCopySuccess{*time, text_member(*member, "command").value_or(""),
                              text_member(*member, "commit").value_or("")};
}

std::optional<WorkingCopyAttempt> attempt_from(const Json& object) {
    const Json* member = object_member(object, "last_attempt");
    if (member == nullptr) {
        return std::nullopt;
    }
    const std::optional<std::string> time = text_member(*member, "time");
    const std::optional<std::string> outcome = text_member(*member, "outcome");
    if (!time || !outcome) {
        return std::nullopt;
    }
    WorkingCopyAttempt attempt;
    attempt.time = *time;
    attempt.command = text_member(*member, "command").value_or("");
    bool known = false;
    for (const auto& [value, name] : kOutcomeNames) {
        if (name == *outcome) {
            attempt.outcome = value;
            known = true;
        }
    }
    if (!known) {
        return std::nullopt;
    }
    const std::optional<std::string> kind = text_member(*member, "failure_kind");
    if (kind == "network") {
        attempt.failure_kind = SyncFailureKind::Network;
    } else if (kind == "needs-person") {
        attempt.failure_kind = SyncFailureKind::NeedsPerson;
    }
    attempt.reason = text_member(*member, "reason").value_or("");
    return attempt;
}

std::vector<SyncConflict> conflicts_from(const Json& object) {
    std::vector<SyncConflict> conflicts;
    const auto found = object.find("conflicts");
    if (found == object.end() || !found->is_array()) {
        return conflicts;
    }
    for (const Json& entry : *found) {
        if (!entry.is_object()) {
            continue;
        }
        const std::optional<std::string> path = text_member(entry, "path");
        if (!path || path->empty()) {
            continue;
        }
        SyncConflict conflict;
        conflict.path = *path;
        conflict.copy = text_member(entry, "copy").value_or("");
        conflict.kind = conflict_kind_from_name(text_member(entry, "kind").value_or(""))
                            .value_or(SyncConflict::Kind::EditedOnBothSides);
        conflicts.push_back(std::move(conflict));
    }
    return conflicts;
}

std::vector<SyncLeftOut> left_out_from(const Json& object) {
    std::vector<SyncLeftOut> left_out;
    const auto found = object.find("left_out");
    if (found == object.end() || !found->is_array()) {
        return left_out;
    }
    for (const Json& entry : *found) {
        if (!entry.is_object()) {
            continue;
        }
        const std::optional<std::string> path = text_member(entry, "path");
        const std::optional<std::string> why = text_member(entry, "why");
        if (!path || !why) {
            continue;
        }
        for (const auto& [value, name] : kWhyNames) {
            if (name == *why) {
                left_out.push_back(SyncLeftOut{*path, value});
            }
        }
    }
    return left_out;
}

std::optional<WorkingCopyWatch> watch_from(const Json& object) {
    const Json* member = object_member(object, "watch");
    if (member == nullptr) {
        return std::nullopt;
    }
    const auto pid = member->find("pid");
    if (pid == member->end() || !pid->is_number_unsigned()) {
        return std::nullopt;
    }
    const std::uint64_t value = pid->get<std::uint64_t>();
    if (value == 0 || value > UINT32_MAX) {
        return std::nullopt;
    }
    return WorkingCopyWatch{static_cast<std::uint32_t>(value),
                            text_member(*member, "home").value_or("")};
}

WorkingCopyState state_from_text(const std::string& text) {
    const Json document = Json::parse(text, nullptr, false);
    if (document.is_discarded() || !document.is_object()) {
        return {};
    }
    WorkingCopyState state;
    state.last_success = success_from(document);
    state.last_attempt = attempt_from(document);
    state.failing_since = text_member(document, "failing_since");
    state.next_check = text_member(document, "next_check");
    state.conflicts = conflicts_from(document);
    state.left_out = left_out_from(document);
    state.watch = watch_from(document);
    return state;
}

std::string state_text(const WorkingCopyState& state) {
    Json document = Json::object();
    if (state.last_success) {
        document["last_success"] = {{"time", state.last_success->time},
                                    {"command", state.last_success->command},
                                    {"commit", state.last_success->commit}};
    }
    if (state.last_attempt) {
        const WorkingCopyAttempt& attempt = *state.last_attempt;
        Json member = {{"time", attempt.time},
                       {"command", attempt.command},
                       {"outcome", std::string(attempt_outcome_name(attempt.outcome))}};
        if (attempt.failure_kind) {
            member["failure_kind"] =
                *attempt.failure_kind == SyncFailureKind::Network ? "network" : "needs-person";
        }
        if (!attempt.reason.empty()) {
            member["reason"] = attempt.reason;
        }
        document["last_attempt"] = std::move(member);
    }
    if (state.failing_since) {
        document["failing_since"] = *state.failing_since;
    }
    if (state.next_check) {
        document["next_check"] = *state.next_check;
    }
    Json conflicts = Json::array();
    for (const SyncConflict& conflict : state.conflicts) {
        conflicts.push_back({{"path", conflict.path},
                             {"copy", conflict.copy},
                             {"kind", std::string(conflict_kind_name(conflict.kind))}});
    }
    document["conflicts"] = std::move(conflicts);
    Json left_out = Json::array();
    for (const SyncLeftOut& file : state.left_out) {
        left_out.push_back(
            {{"path", file.path}, {"why", std::string(left_out_why_name(file.why))}});
    }
    document["left_out"] = std::move(left_out);
    if (state.watch) {
        document["watch"] = {{"pid", state.watch->pid}, {"home", state.watch->home}};
    }
    // Reasons are git's words and paths are the user's: bytes that are no
    // UTF-8 are replaced rather than lose the whole file.
    return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Whole, or nothing when it cannot be had.
std::optional<std::string> read_small_file(const fs::path& path) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    if (error || size > kLargestState) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool replace_state_file(const fs::path& git_dir, const std::string& text) {
    const fs::path temporary = git_dir / kStateTemporary;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code error;
    fs::rename(temporary, git_dir / kStateFile, error);
    if (error) {
        fs::remove(temporary, error);
        return false;
    }
    return true;
}

}  // namespace

std::string_view attempt_outcome_name(WorkingCopyAttempt::Outcome outcome) {
    for (const auto& [value, name] : kOutcomeNames) {
        if (value == outcome) {
            return name;
        }
    }
    return "ok";
}

std::string_view left_out_why_name(SyncLeftOut::Why why) {
    for (const auto& [value, name] : kWhyNames) {
        if (value == why) {
            return name;
        }
    }
    return "cannot-add";
}

WorkingCopyState read_state_in(const fs::path& git_dir) {
    const std::optional<std::string> text = read_small_file(git_dir / kStateFile);
    return text ? state_from_text(*text) : WorkingCopyState{};
}

bool update_state_in(const fs::path& git_dir,
                     const std::function<void(WorkingCopyState&)>& change) {
    try {
        auto lock = FileLock::acquire(git_dir / kStateLock, kLockWait);
        if (!lock) {
            return false;
        }
        WorkingCopyState state = read_state_in(git_dir);
        change(state);
        return replace_state_file(git_dir, state_text(state));
    } catch (const std::exception&) {
        // Out of memory, or the JSON library's own complaint: the state
        // only informs, and no pull fails for it.
        return false;
    }
}

std::optional<fs::path> working_copy_git_dir(const fs::path& worktree) {
    const RepositoryPlace place = locate_repository(worktree);
    if (place.kind != RepositoryPlace::Kind::WorkingCopy) {
        return std::nullopt;
    }
    return place.dirs.git_dir;
}

WorkingCopyState read_working_copy_state(const fs::path& worktree) {
    const std::optional<fs::path> git_dir = working_copy_git_dir(worktree);
    if (!git_dir) {
        return {};
    }
    try {
        return read_state_in(*git_dir);
    } catch (const std::exception&) {
        return {};
    }
}

bool update_working_copy_state(const fs::path& worktree,
                               const std::function<void(WorkingCopyState&)>& change) {
    const std::optional<fs::path> git_dir = working_copy_git_dir(worktree);
    return git_dir && update_state_in(*git_dir, change);
}

void note_next_check(const fs::path& worktree, const std::string& time) {
    (void)update_working_copy_state(worktree,
                                    [&](WorkingCopyState& state) { state.next_check = time; });
}

void note_watch(const fs::path& worktree, const std::optional<WorkingCopyWatch>& watch) {
    (void)update_working_copy_state(worktree, [&](WorkingCopyState& state) {
        state.watch = watch;
        if (!watch) {
            state.next_check.reset();  // nobody will check
        }
    });
}

}  // namespace qel
