#pragma once

// Running the person's merge program or editor on a conflict, in their
// terminal, until they close it: `resolve` without --keep.

#include <filesystem>
#include <string>

#include <qel_sync/result.hpp>
#include <qel_sync/sync/conflicts.hpp>

namespace qel::cli {

// git's configured merge tool (`merge.tool` of the working copy at
// `directory`, with `mergetool.<tool>.cmd` or one of git's own tools) when
// one is set, run as git mergetool runs it: through git's own merge-tool
// shell library, with $MERGED, $BASE, $LOCAL (the file's side) and $REMOTE
// (the copy's side) set, so that its settings (path, trustExitCode, a
// command of the person's own) mean what they mean to git. Windows: not
// run (it needs git's POSIX shell); the editor is.
//
// Otherwise $VISUAL, else $EDITOR, else the system's plain editor (vi;
// Windows: notepad), on the file with the markers. The value may hold
// arguments ("code --wait"): POSIX reads it with sh, as git does, Windows
// with cmd.
//
// The program gets this terminal (standard input, output and error); the
// call returns when it has ended. A failure to start it, or an exit other
// than 0, is a sentence.
Result<void, std::string> run_merge_program(const std::filesystem::path& directory,
                                            const MergeFiles& files);

}  // namespace qel::cli
