#pragma once

// The fake git's script: one command per line, its argument after one space.
// Shared by the program, which runs scripts, and the support library, which
// helps tests write them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::fake_git {

inline constexpr std::string_view kScriptFileName = "fake-git-script.txt";
inline constexpr std::string_view kGrandchildPidFileName = "grandchild.pid";
// argv[1] of the copy that `grandchild` starts; argv[2] is the sleep in ms.
inline constexpr std::string_view kGrandchildMode = "--qel-fake-git-grandchild";

enum class Op {
    Stdout,
    Stderr,
    StdoutFill,
    StderrFill,
    BothFill,
    EchoStdin,
    Sleep,
    Exit,
    ArgsTo,
    ArgsAppendTo,
    RejectOption,
    UnlessArg,
    Grandchild,
    DetachedGrandchild,
    ExecRealGit,
    PidTo,
    ListFds,
    Console,
};

struct Step {
    Op op = Op::Exit;
    std::string text;          // decoded bytes, file name, prefix or path
    std::uint64_t number = 0;  // byte count, milliseconds or exit code
};

struct ParsedScript {
    std::vector<Step> steps;
    std::string error;  // non-empty: the script is unusable, `steps` is empty
};

// Blank lines are skipped and a trailing CR is dropped, so scripts written
// on Windows read the same.
ParsedScript parse_script(std::string_view script);

// TEXT arguments: \n \r \t \\ \0 and \xHH stand for their bytes.
std::optional<std::string> unescape_script_text(std::string_view text);
std::string escape_script_text(std::string_view bytes);

}  // namespace qel::fake_git
