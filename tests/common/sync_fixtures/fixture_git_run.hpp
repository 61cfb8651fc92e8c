#pragma once

// How the fixtures run the git on PATH: as run_captured and run_silenced
// would run it ("git" looked up on PATH, standard input with nothing to
// read, no time limit), but on the Windows test lane under Wine, where
// git.exe is the stand-in that has the git relay run the Linux git, the
// fixtures talk to that relay themselves and start no Windows process.
// Each Wine process start costs far more than the git it runs, and the
// fixtures' git calls (setting repositories up, looking into them) were
// most of that lane's time; they are scaffolding, not what a test checks.
// The library's and tool's own git calls still start git.exe for real.
//
// The relay is used only when its port file (git-relay.port) lies beside
// the first git.exe on PATH, where the stand-in itself looks for it; a test
// that puts another git first on PATH, real Windows and a lane without the
// relay get git started as a process. Elsewhere nothing changes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sync_fixtures/fixture_process.hpp"

namespace qel::testing {

// git <args...> with both output streams collected in full; a relay that
// fails or is lost is reported as a start error.
ChildRun run_fixture_git(const std::vector<std::string>& args);

// git <args...> with its output discarded; the exit code, or nothing when
// git could not be started (or the relay failed). Started as a process, git
// inherits standard input; through the relay it gets none.
std::optional<std::uint32_t> run_fixture_git_silenced(const std::vector<std::string>& args);

}  // namespace qel::testing
