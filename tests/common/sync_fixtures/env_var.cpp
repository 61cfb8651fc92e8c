/*
 * Builds the scoped variable guard on the native get, set and unset calls. The old value is saved
 * before the first change and put back on destruction, where an empty optional means the variable
 * was absent and is removed.
 */
#include "sync_fixtures/env_var.hpp"

#include <gtest/gtest.h>

#include "sync_fixtures/fixture_failure.hpp"

namespace qel::testing {
namespace {

std::error_code assign_or_remove(const std::string& name,
                                 const std::optional<NativeString>& value) {
    return value ? set_env_native(name, *value) : unset_env(name);
}

}  // namespace

std::optional<std::string> get_env_text(const std::string& name) {
    const std::optional<NativeString> native = get_env_native(name);
    if (!native) {
        return std::nullopt;
    }
    return native_to_utf8(*native);
}

// name_ must be declared before previous_, because members are initialised in declaration order
// and the lookup reads name_.
ScopedEnvVar::ScopedEnvVar(std::string name, const std::optional<NativeString>& value)
    : name_(std::move(name)), previous_(get_env_native(name_)) {
    set(value);
}

// previous_ stays untouched, so repeated calls do not alter what gets restored.
void ScopedEnvVar::set(const std::optional<NativeString>& value) {
    if (const std::error_code error = assign_or_remove(name_, value)) {
        fail_test("cannot change environment variable " + name_ + ": " + error.message());
    }
}

ScopedEnvVar::~ScopedEnvVar() {
    // A destructor cannot throw; a failed restore still fails the test.
    if (const std::error_code error = assign_or_remove(name_, previous_)) {
        ADD_FAILURE() << "cannot restore environment variable " << name_ << ": " << error.message();
    }
}

}  // namespace qel::testing
