#include "status/status_overview.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_line/arguments.hpp"
#include "output/error_text.hpp"
#include "command_line/exit_codes.hpp"
#include "output/shown_text.hpp"
#include "output/time_text.hpp"
#include "status/working_copy_list.hpp"
#include "status/working_copy_summary.hpp"

namespace qel::cli {

namespace {

using Json = nlohmann::json;

constexpr const char* kRed = "\x1b[31m";
constexpr const char* kGreen = "\x1b[32m";
constexpr const char* kYellow = "\x1b[33m";
constexpr const char* kReset = "\x1b[0m";

std::string counted(std::size_t count, const std::string& one, const std::string& many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// A stored time from now, or the text as it is when it is no time of ours.
std::string from_now(const std::string& stored, std::chrono::sys_seconds now) {
    const std::optional<std::chrono::sys_seconds> parsed = parse_timestamp(stored);
    return parsed ? relative_time(*parsed, now) : printable(stored);
}

std::string condition_words(const WorkingCopySummary& summary, std::chrono::sys_seconds now) {
    switch (summary.condition) {
        case Condition::Missing:
            return "missing: no working copy there any more";
        case Condition::Unknown:
            return "cannot tell: " + printable(summary.problem);
        case Condition::Failing:
            return "failing since " + from_now(summary.failing_since.value_or(""), now);
        case Condition::Conflicts:
            return counted(summary.open_conflicts, "conflict", "conflicts");
        case Condition::Paused:
            return "paused";
        case Condition::ChangesWaiting:
            return counted(summary.changes_waiting.value_or(0), "change waiting",
                           "changes waiting");
        case Condition::NotSyncedYet:
            return "not synced yet";
        default:
            return "in step";
    }
}

const char* condition_colour(Condition condition) {
    if (needs_person(condition)) {
        return kRed;
    }
    return condition == Condition::InStep ? kGreen : kYellow;
}

struct Row {
    std::string place;
    std::string condition;
    const char* colour = nullptr;
    std::string last_sync;  // empty: the condition says all
    std::string next_check;
};

Row row_of(const WorkingCopySummary& summary, std::chrono::sys_seconds now) {
    Row row{shown_name(path_as_text(summary.worktree)), condition_words(summary, now),
            condition_colour(summary.condition), "", ""};
    if (summary.condition == Condition::Missing) {
        return row;
    }
    row.last_sync = summary.last_success ? "last sync " + from_now(*summary.last_success, now)
                                         : std::string("never synced");
    if (!summary.watch_pid) {
        row.next_check = "no watch running";
    } else if (summary.next_check) {
        row.next_check = "next check " + from_now(*summary.next_check, now);
    } else {
        row.next_check = "no next check";
    }
    return row;
}

void print_rows(const std::vector<Row>& rows, std::ostream& out, bool colour) {
    std::size_t place_width = 0;
    std::size_t condition_width = 0;
    std::size_t sync_width = 0;
    for (const Row& row : rows) {
        place_width = std::max(place_width, row.place.size());
        if (!row.last_sync.empty()) {
            condition_width = std::max(condition_width, row.condition.size());
            sync_width = std::max(sync_width, row.last_sync.size());
        }
    }
    for (const Row& row : rows) {
        std::string line = row.place + std::string(place_width - row.place.size() + 2, ' ');
        const std::string painted = colour ? row.colour + row.condition + kReset : row.condition;
        if (row.last_sync.empty()) {
            out << line << painted << '\n';
            continue;
        }
        line += painted + std::string(condition_width - row.condition.size() + 2, ' ');
        line += row.last_sync + std::string(sync_width - row.last_sync.size() + 2, ' ');
        out << line << row.next_check << '\n';
    }
}

Json text_or_null(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

Json json_of(const WorkingCopySummary& summary) {
    return Json{{"working_copy", path_as_text(summary.worktree)},
                {"home", path_as_text(summary.home)},
                {"condition", std::string(condition_name(summary.condition))},
                {"needs_person", needs_person(summary.condition)},
                {"changes_waiting",
                 summary.changes_waiting ? Json(*summary.changes_waiting) : Json(nullptr)},
                {"open_conflicts", summary.open_conflicts},
                {"failing_since", text_or_null(summary.failing_since)},
                {"paused", summary.paused},
                {"watch", summary.watch_pid ? Json{{"running", true}, {"pid", *summary.watch_pid}}
                                            : Json{{"running", false}}},
                {"last_success", text_or_null(summary.last_success)},
                {"next_check", text_or_null(summary.next_check)},
                {"problem", summary.problem.empty() ? Json(nullptr) : Json(summary.problem)}};
}

}  // namespace

int print_status_overview(bool json, std::ostream& out, std::ostream& err, bool colour) {
    std::vector<WorkingCopySummary> summaries;
    bool person = false;
    for (const ListedWorkingCopy& listed : listed_working_copies()) {
        summaries.push_back(summarize_working_copy(listed));
        person = person || needs_person(summaries.back().condition);
    }
    if (json) {
        Json list = Json::array();
        for (const WorkingCopySummary& summary : summaries) {
            list.push_back(json_of(summary));
        }
        const Json document{{"needs_person", person}, {"working_copies", std::move(list)}};
        out << document.dump(2, ' ', false, Json::error_handler_t::replace) << '\n' << std::flush;
        return person ? kExitFailure : kExitSuccess;
    }
    if (summaries.empty()) {
        out << "No working copy is listed: each watch lists the one it syncs; "
               "`qel-sync status -C <dir>` shows one.\n"
            << std::flush;
        return kExitSuccess;
    }
    const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    std::vector<Row> rows;
    for (const WorkingCopySummary& summary : summaries) {
        rows.push_back(row_of(summary, now));
    }
    print_rows(rows, out, colour);
    out << std::flush;
    for (const WorkingCopySummary& summary : summaries) {
        if (summary.condition == Condition::Missing) {
            err << "qel-sync: to take it off the list: qel-sync status --forget "
                << pasteable_quoted(path_as_text(summary.worktree)) << '\n';
        }
    }
    err << std::flush;
    return person ? kExitFailure : kExitSuccess;
}

int forget_working_copy(const std::string& directory, std::ostream& err) {
    const Result<bool, std::string> removed = unlist_working_copy(path_from_argument(directory));
    if (!removed) {
        err << "qel-sync: the list of watched working copies cannot be rewritten: "
            << printable(removed.error()) << '\n'
            << std::flush;
        return kExitFailure;
    }
    if (!*removed) {
        err << "qel-sync: " << shown_name(directory)
            << " is not in the list of watched working copies\n"
            << std::flush;
        return kExitFailure;
    }
    err << "qel-sync: " << shown_name(directory)
        << " is off the list of watched working copies; a watch of it lists it again\n"
        << std::flush;
    return kExitSuccess;
}

}  // namespace qel::cli
