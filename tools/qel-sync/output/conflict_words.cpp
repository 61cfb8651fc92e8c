#include "output/conflict_words.hpp"

#include "output/shown_text.hpp"

namespace qel::cli {

std::string conflict_words(const SyncConflict& conflict) {
    const std::string path = "'" + shown_name(conflict.path) + "'";
    const std::string copy = "'" + shown_name(conflict.copy) + "'";
    const std::string kept = "origin's kept, this machine's in " + copy;
    switch (conflict.kind) {
        case SyncConflict::Kind::EditedOnBothSides:
            return path + " (edited on both sides; " + kept + ")";
        case SyncConflict::Kind::AddedOnBothSides:
            return path + " (created on both sides; " + kept + ")";
        case SyncConflict::Kind::LinkAndFile:
            return path + " (a link on one side, a file on the other; " + kept + ")";
        case SyncConflict::Kind::FileAndFolder:
            return path + " (a file on one side, a folder on the other; the folder kept, the file in " +
                   copy + ")";
        case SyncConflict::Kind::RenamedToTwoNames:
            return path + " (renamed to two names: origin's " + path + ", this machine's " + copy +
                   "; both kept)";
        case SyncConflict::Kind::DeletedHereChangedThere:
            return path + " (deleted here, changed on origin; kept with origin's change)";
        case SyncConflict::Kind::ChangedHereDeletedThere:
            return path + " (changed here, deleted on origin; kept with this machine's change)";
        case SyncConflict::Kind::MovedWithRenamedFolder:
            return path + " (added in a folder the other side renamed; moved along with it)";
    }
    return path;
}

}  // namespace qel::cli
