#include <ostream>

#include <qel_sync/sync/conflicts.hpp>

#include "command_line/commands.hpp"
#include "people/editor.hpp"
#include "output/error_text.hpp"
#include "command_line/exit_codes.hpp"
#include "command_line/people_commands.hpp"
#include "output/shown_text.hpp"

namespace qel::cli {

namespace {

Result<Resolution, std::string> resolution(const ResolveOptions& options,
                                           const std::filesystem::path& directory, Duration limit) {
    if (options.undo) {
        return undo_resolution(directory, options.file, limit);
    }
    switch (options.keep) {
        case ResolveOptions::Keep::File:
            return resolve_conflict(directory, options.file, ConflictKeep::File, limit);
        case ResolveOptions::Keep::Copy:
            return resolve_conflict(directory, options.file, ConflictKeep::Copy, limit);
        case ResolveOptions::Keep::Both:
            return resolve_conflict(directory, options.file, ConflictKeep::Both, limit);
        case ResolveOptions::Keep::Editor:
            break;
    }
    return resolve_conflict_in_editor(
        directory, options.file,
        [&](const MergeFiles& files) { return run_merge_program(directory, files); }, limit);
}

std::string what_was_done(const ResolveOptions& options, const Resolution& done) {
    const std::string file = "'" + shown_name(done.path) + "'";
    const std::string copy = "'" + shown_name(done.copy) + "'";
    if (options.undo) {
        return "put back " + file + " and " + copy + " as they were before the resolution";
    }
    switch (options.keep) {
        case ResolveOptions::Keep::File:
            return "kept " + file + " as it is; removed " + copy;
        case ResolveOptions::Keep::Copy:
            return "put the content of " + copy + " in " + file + "; removed " + copy;
        case ResolveOptions::Keep::Both:
            return "put both sides' lines in " + file + "; removed " + copy;
        case ResolveOptions::Keep::Editor:
            break;
    }
    return "saved your merge in " + file + "; removed " + copy;
}

}  // namespace

int run_resolve(const ResolveOptions& options, const std::optional<std::string>& home,
                std::ostream& out, std::ostream& err) {
    const Duration limit = Duration::from_secs(static_cast<std::uint64_t>(options.timeout.count()));
    auto done = resolution(options, working_directory(options.directory), limit);
    if (!done) {
        err << "qel-sync: " << printable(done.error()) << '\n';
        return kExitFailure;
    }
    out << "qel-sync: " << what_was_done(options, *done)
        << (options.undo
                ? ""
                : " (qel-sync resolve --undo " + pasteable_quoted(done->path) + " puts them back)")
        << '\n'
        << std::flush;
    if (!options.sync) {
        out << "qel-sync: the next sync commits it\n";
        return kExitSuccess;
    }
    return sync_after(options.directory, options.timeout, home, out, err);
}

}  // namespace qel::cli
