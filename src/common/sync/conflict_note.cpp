#include "conflict_note.hpp"

#include <fstream>
#include <string>
#include <system_error>

#include "git_dir.hpp"

namespace qel {

namespace {

constexpr const char* kNoteFile = "qel-sync-conflicts";
// Opens a note that names each conflict's kind; a note without it (written
// before kinds were kept) holds "<path>\0<copy>\0" pairs only.
constexpr std::string_view kKindsTag = "qel-sync-conflicts 2";

}  // namespace

void write_conflict_note(const std::filesystem::path& git_dir,
                         const std::vector<SyncConflict>& conflicts) {
    const std::filesystem::path file = git_dir / kNoteFile;
    if (conflicts.empty()) {
        std::error_code error;
        std::filesystem::remove(file, error);
        return;
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << kKindsTag << '\0';
    for (const SyncConflict& conflict : conflicts) {
        out << conflict.path << '\0' << conflict.copy << '\0'
            << conflict_kind_name(conflict.kind) << '\0';
    }
}

std::vector<SyncConflict> read_conflict_note(const std::filesystem::path& git_dir) {
    std::vector<SyncConflict> conflicts;
    std::ifstream in(git_dir / kNoteFile, std::ios::binary);
    std::string first;
    if (!std::getline(in, first, '\0')) {
        return conflicts;
    }
    const bool with_kinds = first == kKindsTag;
    SyncConflict conflict;
    if (!with_kinds) {
        conflict.path = first;
        if (std::getline(in, conflict.copy, '\0')) {
            conflicts.push_back(conflict);
        }
    }
    std::string kind;
    while (std::getline(in, conflict.path, '\0') && std::getline(in, conflict.copy, '\0') &&
           (!with_kinds || std::getline(in, kind, '\0'))) {
        conflict.kind = with_kinds ? conflict_kind_from_name(kind).value_or(
                                         SyncConflict::Kind::EditedOnBothSides)
                                   : SyncConflict::Kind::EditedOnBothSides;
        conflicts.push_back(conflict);
    }
    return conflicts;
}

}  // namespace qel
