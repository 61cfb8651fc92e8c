#include <cstdio>
#include <ostream>

#include <nlohmann/json.hpp>

#include <qel_sync/sync/history.hpp>
#include <qel_sync/text/utf8.hpp>

#include "command_line/commands.hpp"
#include "output/error_text.hpp"
#include "command_line/exit_codes.hpp"
#include "command_line/people_commands.hpp"
#include "output/shown_text.hpp"
#include "output/time_text.hpp"

namespace qel::cli {

namespace {

using Json = nlohmann::ordered_json;

constexpr Duration kStepLimit = Duration::from_secs(30);

// "812 B", "4.2 KB", "1.5 MB": a size a person reads at a glance.
std::string size_words(std::uint64_t bytes) {
    if (bytes < 1024) {
        return std::to_string(bytes) + " B";
    }
    const char* units[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < std::size(units)) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

Json optional_number(const std::optional<std::uint64_t>& value) {
    return value ? Json(*value) : Json(nullptr);
}

int show_history(const HistoryOptions& options, std::ostream& out, std::ostream& err) {
    auto versions = file_history(working_directory(options.directory), options.file, kStepLimit);
    if (!versions) {
        err << "qel-sync: " << printable(versions.error()) << '\n';
        return kExitFailure;
    }
    if (options.json) {
        Json list = Json::array();
        std::size_t n = 0;
        for (const FileVersion& v : *versions) {
            list.push_back({{"version", ++n},
                            {"commit", v.commit},
                            {"time", format_timestamp(v.time)},
                            {"machine", decode_utf8_lossy(v.machine)},
                            {"path", decode_utf8_lossy(v.path)},
                            {"deleted", v.deleted},
                            {"size", optional_number(v.size)},
                            {"added", optional_number(v.added)},
                            {"removed", optional_number(v.removed)}});
        }
        out << Json{{"versions", std::move(list)}}.dump() << '\n';
        return kExitSuccess;
    }
    std::size_t n = 0;
    for (const FileVersion& v : *versions) {
        out << ++n << "  " << format_timestamp(v.time) << "  " << printable(v.machine) << "  ";
        if (v.deleted) {
            out << "deleted";
        } else {
            out << (v.size ? size_words(*v.size) : std::string("?"));
            if (v.added && v.removed) {
                out << "  +" << *v.added << " -" << *v.removed;
            } else {
                out << "  binary";
            }
        }
        out << "  " << shown_name(v.path) << '\n';
    }
    out << "Put one back with: qel-sync restore " << pasteable_quoted(options.file)
        << " --version <n>\n";
    return kExitSuccess;
}

int show_deleted(const HistoryOptions& options, std::ostream& out, std::ostream& err) {
    auto deleted = deleted_files(working_directory(options.directory), options.since, kStepLimit);
    if (!deleted) {
        err << "qel-sync: " << printable(deleted.error()) << '\n';
        return kExitFailure;
    }
    if (options.json) {
        Json list = Json::array();
        for (const DeletedFile& d : *deleted) {
            list.push_back({{"path", decode_utf8_lossy(d.path)},
                            {"deleted_in", d.commit},
                            {"time", format_timestamp(d.time)},
                            {"machine", decode_utf8_lossy(d.machine)},
                            {"last_version", d.last_version},
                            {"size", d.size}});
        }
        out << Json{{"deleted", std::move(list)}}.dump() << '\n';
        return kExitSuccess;
    }
    if (deleted->empty()) {
        out << "No file was deleted since " << printable(options.since) << ".\n";
        return kExitSuccess;
    }
    for (const DeletedFile& d : *deleted) {
        out << format_timestamp(d.time) << "  " << printable(d.machine) << "  deleted '"
            << shown_name(d.path) << "' (last version " << size_words(d.size)
            << "): qel-sync restore " << pasteable_quoted(d.path) << '\n';
    }
    return kExitSuccess;
}

}  // namespace

int run_history(const HistoryOptions& options, std::ostream& out, std::ostream& err) {
    return options.deleted ? show_deleted(options, out, err) : show_history(options, out, err);
}

}  // namespace qel::cli
