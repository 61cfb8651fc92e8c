#include <ostream>

#include <qel_sync/sync/history.hpp>

#include "command_line/commands.hpp"
#include "output/error_text.hpp"
#include "command_line/exit_codes.hpp"
#include "command_line/people_commands.hpp"
#include "output/shown_text.hpp"
#include "output/time_text.hpp"

namespace qel::cli {

int run_restore(const RestoreOptions& options, const std::optional<std::string>& home,
                std::ostream& out, std::ostream& err) {
    const Duration limit = Duration::from_secs(static_cast<std::uint64_t>(options.timeout.count()));
    const RestoreChoice choice{options.at, options.version, options.to};
    auto restored =
        restore_version(working_directory(options.directory), options.file, choice, limit);
    if (!restored) {
        err << "qel-sync: " << printable(restored.error()) << '\n';
        return kExitFailure;
    }
    out << "qel-sync: wrote '" << shown_name(restored->path) << "' as it was at "
        << format_timestamp(restored->version.time) << " (from "
        << printable(restored->version.machine) << ", commit "
        << restored->version.commit.substr(0, 7) << ")\n"
        << std::flush;
    if (!options.sync) {
        out << "qel-sync: the next sync commits it\n";
        return kExitSuccess;
    }
    return sync_after(options.directory, options.timeout, home, out, err);
}

}  // namespace qel::cli
