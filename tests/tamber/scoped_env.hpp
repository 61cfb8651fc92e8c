#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel::test {

// Sets and removes environment variables for one test and puts every one it
// touched back exactly as it was (value, emptiness or absence) when it goes
// out of scope, in reverse order.
class ScopedEnv {
  public:
    ScopedEnv() = default;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv();

    void set(const char* name, std::string_view utf8_value);
    void unset(const char* name);
    // A value that is no valid Unicode text on this platform: stray bytes on
    // POSIX, an unpaired surrogate on Windows.
    void set_not_unicode(const char* name);

  private:
    void remember(const char* name);

    struct Saved {
        std::string name;
        std::optional<std::string> native_value;
    };
    std::vector<Saved> saved_;
};

// Platform layer: values as the native bytes of the environment (UTF-16
// code units on Windows), so that restoring is exact.
std::optional<std::string> native_env_get(const char* name);
void native_env_set(const char* name, const std::optional<std::string>& native_value);
std::string native_env_from_utf8(std::string_view utf8_value);
std::string native_env_not_unicode();

}  // namespace qel::test
