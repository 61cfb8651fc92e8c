#pragma once

// Reading and changing the process environment, keeping values in their
// native form so that a variable can be put back exactly as it was, even
// when it is not valid Unicode. On Windows both the C runtime's copy and the
// process environment block change, so getenv and child processes agree.

#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "sync_fixtures/native_text.hpp"

namespace qel::testing {

std::optional<NativeString> get_env_native(const std::string& name);
std::error_code set_env_native(const std::string& name, const NativeString& value);
std::error_code unset_env(const std::string& name);

// Absent when the variable is unset or its value is not valid Unicode.
std::optional<std::string> get_env_text(const std::string& name);

// Sets (or, given no value, removes) a variable for the life of the scope and
// restores the previous native value exactly, or removes the variable again,
// on destruction. A failure to change the environment ends the test.
class ScopedEnvVar {
  public:
    ScopedEnvVar(std::string name, const std::optional<NativeString>& value);
    ~ScopedEnvVar();
    ScopedEnvVar(const ScopedEnvVar&) = delete;
    ScopedEnvVar& operator=(const ScopedEnvVar&) = delete;

    // Changes (or removes) the variable again within the same scope; the
    // destructor still restores the value from before construction.
    void set(const std::optional<NativeString>& value);

  private:
    std::string name_;
    std::optional<NativeString> previous_;
};

}  // namespace qel::testing
