/*
 * Lists the names in the home directory as UTF-8, sorted because directory_iterator promises no
 * order and tests compare whole lists.
 */
#include "settings_home.hpp"

#include <algorithm>

#include "sync_fixtures/native_text.hpp"

namespace qel::testing {

std::vector<std::string> SettingsHomeTest::home_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(home_)) {
        names.push_back(path_to_utf8(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace qel::testing
