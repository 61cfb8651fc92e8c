#include "settings_backup.hpp"

#include <cstdio>

#include <qel_sync/platform/file_read.hpp>

#include "file_replace.hpp"
#include "file_system.hpp"

namespace qel::tamber {

std::string compact_utc_stamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto seconds_since_epoch = floor<seconds>(time);
    const auto day = floor<days>(seconds_since_epoch);
    const year_month_day date{day};
    const hh_mm_ss clock{seconds_since_epoch - day};
    char text[64];
    std::snprintf(text, sizeof text, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()),
                  static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

Result<std::filesystem::path, std::error_code> keep_backup(
    const std::filesystem::path& settings_file, std::string_view content,
    std::chrono::system_clock::time_point now) {
    const auto directory = settings_file.parent_path();
    auto prefix = settings_file.filename();
    prefix += ".corrupt-";
    // Every failed save of the same damaged file would otherwise add a copy.
    for (const auto& name : directory_entry_names(directory)) {
        if (!name.native().starts_with(prefix.native())) {
            continue;
        }
        const auto earlier = directory / name;
        // A larger file is refused after content.size() + 1 bytes.
        const auto held = read_whole_file(earlier, content.size());
        if (held && *held == content) {
            return earlier;
        }
    }
    auto base = prefix;
    base += compact_utc_stamp(now);
    // Exclusive creation picks the name and claims it in one step, so two
    // savers can never end up writing the same backup.
    for (int suffix = 0; suffix < 1000; ++suffix) {
        auto name = base;
        if (suffix > 0) {
            name += "-" + std::to_string(suffix);
        }
        const auto candidate = directory / name;
        auto written = write_new_file(candidate, content, settings_file);
        if (written) {
            return candidate;
        }
        if (written.error() != std::errc::file_exists) {
            return unexpected(written.error());
        }
    }
    return unexpected(std::make_error_code(std::errc::file_exists));
}

}  // namespace qel::tamber
