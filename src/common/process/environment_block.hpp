#pragma once

// The environment a child starts with: the caller's, with the changes given
// for that one child applied, from the entries the caller has at the start
// (POSIX keeps the last block while those and the changes stay the same:
// child_environment_posix.hpp), so nothing is ever set in the caller's own
// environment. Portable, so that the rules are tested on every platform;
// each platform supplies its entries (POSIX: bytes, Windows: UTF-16).

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <qel_sync/process/environment_change.hpp>

namespace qel {

// invalid_argument when a change cannot be expressed in an environment: an
// empty name, a name holding "=", or a NUL character in a name or value.
std::error_code check_environment_changes(std::span<const EnvironmentChange> changes);

template <class Char>
struct NativeEnvironmentChange {
    std::basic_string<Char> name;
    std::optional<std::basic_string<Char>> value;
};

// The name part of a "NAME=value" entry. A leading "=" belongs to the name:
// Windows keeps its per-drive directories as "=C:=C:\dir".
template <class Char>
std::basic_string_view<Char> environment_entry_name(std::basic_string_view<Char> entry) {
    const auto equals = entry.find(Char('='), 1);
    return entry.substr(0, equals);
}

template <class Char>
bool same_environment_name(std::basic_string_view<Char> a, std::basic_string_view<Char> b,
                           bool ignore_ascii_case) {
    if (!ignore_ascii_case) {
        return a == b;
    }
    const auto lower = [](Char c) {
        return c >= Char('A') && c <= Char('Z') ? static_cast<Char>(c - Char('A') + Char('a')) : c;
    };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](Char x, Char y) { return lower(x) == lower(y); });
}

// `entries` ("NAME=value" each) with every changed name taken out and the
// names given a value appended, in the order of their last change.
template <class Char>
std::vector<std::basic_string<Char>> changed_environment(
    std::vector<std::basic_string<Char>> entries,
    std::span<const NativeEnvironmentChange<Char>> changes, bool ignore_ascii_case) {
    using View = std::basic_string_view<Char>;
    const auto changed = [&](View name) {
        return std::any_of(changes.begin(), changes.end(), [&](const auto& change) {
            return same_environment_name<Char>(change.name, name, ignore_ascii_case);
        });
    };
    std::erase_if(entries, [&](const std::basic_string<Char>& entry) {
        return changed(environment_entry_name<Char>(entry));
    });
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const bool overridden = std::any_of(changes.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                            changes.end(), [&](const auto& later) {
                                                return same_environment_name<Char>(
                                                    later.name, changes[i].name, ignore_ascii_case);
                                            });
        if (!overridden && changes[i].value) {
            entries.push_back(changes[i].name + Char('=') + *changes[i].value);
        }
    }
    return entries;
}

}  // namespace qel
