#pragma once

// A home of the test's own (TemporaryHome: QEL_HOME), with the per-user
// state directory the tool lists watched working copies in, HOME and the
// data directory inside it too, so that a run without QEL_HOME reads,
// lists and creates nothing of the user's.

#include <filesystem>

#include "sync_fixtures/env_var.hpp"
#include "sync_fixtures/temporary_home.hpp"

namespace qel::testing {

#ifdef _WIN32
inline constexpr const char* kStateVariable = "LOCALAPPDATA";
#else
inline constexpr const char* kStateVariable = "XDG_STATE_HOME";
#endif

struct StateHome {
    const TemporaryHome home;
    const std::filesystem::path state = home.dir() / "state";
    const ScopedEnvVar state_var{kStateVariable, state.native()};
    const ScopedEnvVar home_var{"HOME", (home.dir() / "user").native()};
    const ScopedEnvVar data_var{"XDG_DATA_HOME", (home.dir() / "data").native()};
};

}  // namespace qel::testing
