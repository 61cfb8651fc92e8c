#include "conflict_note.hpp"

#include <fstream>
#include <string>
#include <system_error>

#include "git_dir.hpp"

namespace qel {

namespace {

constexpr const char* kNoteFile = "qel-sync-conflicts";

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
    for (const SyncConflict& conflict : conflicts) {
        out << conflict.path << '\0' << conflict.copy << '\0';
    }
}

std::vector<SyncConflict> read_conflict_note(const std::filesystem::path& git_dir) {
    std::vector<SyncConflict> conflicts;
    std::ifstream in(git_dir / kNoteFile, std::ios::binary);
    SyncConflict conflict;
    while (std::getline(in, conflict.path, '\0') && std::getline(in, conflict.copy, '\0')) {
        conflicts.push_back(conflict);
    }
    return conflicts;
}

}  // namespace qel
