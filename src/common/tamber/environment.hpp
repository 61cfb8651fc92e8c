#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qel::tamber {

enum class EnvStatus {
    Unset,
    NotUnicode,  // set, but its value is no valid Unicode text
    Set,
};

struct EnvVar {
    EnvStatus status = EnvStatus::Unset;
    std::string text;  // UTF-8; empty unless status is Set

    bool is_set_and_not_empty() const { return status == EnvStatus::Set && !text.empty(); }
};

// Reads an environment variable of the process as it is now; `name` is
// ASCII. On Windows the UTF-16 value is converted (an unpaired surrogate
// makes it NotUnicode); elsewhere the bytes must be well-formed UTF-8.
EnvVar read_env_var(const char* name);

// Why a variable could not be used, as fatal messages put it.
inline std::string_view env_status_cause(EnvStatus status) {
    return status == EnvStatus::NotUnicode ? "not valid Unicode" : "not set";
}

// A path from UTF-8 text, independent of the process's narrow code page.
inline std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace qel::tamber
