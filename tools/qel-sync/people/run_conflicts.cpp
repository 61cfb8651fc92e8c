#include <ostream>

#include <nlohmann/json.hpp>

#include <qel_sync/sync/conflicts.hpp>
#include <qel_sync/text/utf8.hpp>

#include "command_line/commands.hpp"
#include "output/error_text.hpp"
#include "command_line/exit_codes.hpp"
#include "command_line/people_commands.hpp"
#include "output/shown_text.hpp"
#include "output/time_text.hpp"

namespace qel::cli {

namespace {

constexpr Duration kStepLimit = Duration::from_secs(30);

}  // namespace

int run_conflicts(const ConflictsOptions& options, std::ostream& out, std::ostream& err) {
    const std::filesystem::path directory = working_directory(options.directory);
    auto open = open_conflicts(directory, kStepLimit);
    if (!open) {
        err << "qel-sync: " << printable(open.error()) << '\n';
        return kExitFailure;
    }
    const auto now =
        std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
    if (options.json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const OpenConflict& conflict : *open) {
            list.push_back({{"path", decode_utf8_lossy(conflict.path)},
                            {"copy", decode_utf8_lossy(conflict.copy)},
                            {"host", decode_utf8_lossy(conflict.host)},
                            {"written", format_timestamp(conflict.written)},
                            {"open_seconds", (now - conflict.written).count()}});
        }
        out << nlohmann::ordered_json{{"conflicts", std::move(list)}}.dump() << '\n';
        return open->empty() ? kExitSuccess : kExitFailure;
    }
    if (open->empty()) {
        out << "No open conflicts.\n";
        return kExitSuccess;
    }
    out << open->size() << (open->size() == 1 ? " open conflict:\n" : " open conflicts:\n");
    for (const OpenConflict& conflict : *open) {
        out << "  '" << shown_name(conflict.path) << "': " << printable(conflict.host)
            << "'s side in '" << shown_name(conflict.copy) << "', since "
            << format_timestamp(conflict.written) << " (" << relative_time(conflict.written, now)
            << ")\n";
    }
    out << "Settle one with: qel-sync resolve <file> [--keep file|copy|both]\n";
    return kExitFailure;
}

}  // namespace qel::cli
