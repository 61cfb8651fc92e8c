#pragma once

// The tool's exit codes, as its help text documents them.

namespace qel::cli {

inline constexpr int kExitSuccess = 0;
// The pull failed, or the tool could not do its work at all (no usable home
// directory).
inline constexpr int kExitFailure = 1;
// The command line was not understood; nothing was done.
inline constexpr int kExitUsage = 2;

}  // namespace qel::cli
