#include "hooks/on_event.hpp"

#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "command_line/arguments.hpp"

namespace qel::cli {

std::string watch_event_json(const WatchEvent& event, const PullTarget& target,
                             const std::string& time) {
    std::error_code ignored;
    const std::filesystem::path absolute = std::filesystem::absolute(target.directory, ignored);
    const nlohmann::json object = {
        {"event", event_kind_name(event.kind)},
        {"file", event.file},
        {"detail", event.detail},
        {"worktree", path_as_text(absolute.empty() ? target.directory : absolute)},
        {"branch", target.branch},
        {"time", time},
    };
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

HookRun on_event_run(const NotifyOptions& options, const PullTarget& target,
                     const WatchEvent& event, const std::string& time, bool output_to_stderr) {
    HookRun run;
    run.command = options.on_event;
    run.directory = target.directory;
    run.directory_variable = "QEL_SYNC_WORKTREE";
    run.environment = {
        {"QEL_SYNC_BRANCH", target.branch},
        {"QEL_SYNC_EVENT", event_kind_name(event.kind)},
        {"QEL_SYNC_EVENT_FILE", event.file},
        {"QEL_SYNC_EVENT_DETAIL", event.detail},
    };
    run.time_limit = options.on_event_timeout;
    run.output_to_stderr = output_to_stderr;
    run.input = watch_event_json(event, target, time);
    return run;
}

}  // namespace qel::cli
