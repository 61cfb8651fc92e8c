#pragma once

// Finding git the way a POSIX shell would: by the search path alone.
// CreateProcessW, given a bare name, looks in the calling program's own
// directory and in the current directory before PATH, so a git.exe in a
// cloned or unpacked folder would run with the user's rights; the runner
// therefore resolves the program itself and starts it by its full path.

#include <filesystem>
#include <optional>
#include <string_view>

namespace qel {

// The first regular file named `file_name` (e.g. "git.exe") in the entries
// of `search_path` (PATH's value: entries separated by ";", each possibly in
// double quotes), in order. Empty and relative entries are skipped: they
// would make the result depend on the current directory. Directories of
// that name are skipped; symbolic links count as what they lead to.
std::optional<std::filesystem::path> find_in_search_path(std::wstring_view search_path,
                                                         std::wstring_view file_name);

// As above, with the current value of PATH; empty when PATH is unset.
std::optional<std::filesystem::path> find_on_search_path(std::wstring_view file_name);

// Whether `program` names a batch file (".bat" or ".cmd"), which only
// cmd.exe runs, reading the command line by its own rules (and expanding
// %VARIABLES%), so that arguments would no longer arrive as given.
bool is_batch_file_name(const std::filesystem::path& program);

// The program a child is started from, by the one rule of this component:
// a name without an extension means "<name>.exe"; a name without a
// directory part is searched for on PATH as above; one with a directory
// part is taken as it is, relative to `directory` when that is given (the
// child's working directory) and to ours otherwise. Empty when there is no
// such file.
std::optional<std::filesystem::path> resolve_program(const std::filesystem::path& program,
                                                     const std::filesystem::path* directory);

}  // namespace qel
