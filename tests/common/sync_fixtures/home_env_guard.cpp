/*
 * Changes an environment variable for a scope and puts the earlier state back at its end. The
 * factory reads the old value before overwriting it and stores it in the guard, whose destructor
 * restores it. The environment belongs to the whole process, so overlapping guards must end in
 * reverse order.
 */
#include "sync_fixtures/home_env_guard.hpp"

#include <gtest/gtest.h>

#include "sync_fixtures/env_var.hpp"
#include "sync_fixtures/fixture_failure.hpp"

namespace qel::testing {
namespace {

const std::string kHomeVariable = "QEL_HOME";

}  // namespace

HomeEnvGuard HomeEnvGuard::set(const std::filesystem::path& home) {
    std::optional<std::string> previous = get_env_text(kHomeVariable);
    const std::string text = path_to_utf8(home);
    // A failure here ends the test before a guard exists, so no destructor runs for it.
    if (const std::error_code error = set_env_native(kHomeVariable, utf8_to_native(text))) {
        fail_test("cannot set " + kHomeVariable + ": " + error.message());
    }
    return HomeEnvGuard(std::move(previous));
}

HomeEnvGuard::~HomeEnvGuard() {
    const std::error_code error = previous_
                                      ? set_env_native(kHomeVariable, utf8_to_native(*previous_))
                                      : unset_env(kHomeVariable);
    // A destructor cannot end the test by throwing; the failure still counts.
    if (error) {
        ADD_FAILURE() << "cannot restore " << kHomeVariable << ": " << error.message();
    }
}

}  // namespace qel::testing
