#pragma once

// The settings file as `status` reads it: on its own, without the store's
// internals and without writing anything, so that it can say what the
// store's load keeps quiet about (a file it cannot read, a file that holds
// no JSON, a record it refuses) and print the "sync" member's own bytes.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace qel::cli {

// The largest settings file read. A real one is a few kilobytes; a link to
// a device or a runaway file must not take the memory.
inline constexpr std::size_t kLargestSettingsFile = 64u << 20;

struct SettingsFile {
    enum class Kind {
        Missing,        // no file: the default record
        Unreadable,     // present but not read (`problem` says why)
        NotAnObject,    // no JSON object (malformed, a byte-order mark, ...)
        NoSyncMember,   // an object without "sync": the default record
        InvalidRecord,  // "sync" is there but no record (`problem` says why)
        Record,         // "sync" holds a record
    };
    Kind kind = Kind::Missing;
    std::string problem;
    // InvalidRecord and Record: the bytes of the member's value as the file
    // holds them, every line after the first without the indentation of the
    // line that holds the key "sync" (whitespace between JSON tokens only).
    std::string sync_text;
    // Record: the retry time it holds ("next_retry_after_ts"), as the
    // store's load would read it.
    std::optional<std::string> next_retry_after_ts;
};

SettingsFile read_settings_file(const std::filesystem::path& path);

// The newest "settings.json.corrupt-*" file beside `path` (the store keeps
// a file that held no JSON under that name); empty when there is none.
std::filesystem::path newest_backup(const std::filesystem::path& path);

}  // namespace qel::cli
