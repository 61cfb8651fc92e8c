#include "message_language.hpp"

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

namespace qel {
namespace {

// Every category but LC_MESSAGES: POSIX's five, then the ones glibc adds.
constexpr std::array<const char*, 11> kOtherCategories = {
    "LC_CTYPE", "LC_COLLATE", "LC_NUMERIC",   "LC_TIME",        "LC_MONETARY",       "LC_PAPER",
    "LC_NAME",  "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION",
};

}  // namespace

std::vector<EnvironmentChange> message_language_changes() {
    // The GNU gettext manual ("Locale Environment Variables") gives the order
    // in which a category's locale is looked up: LANGUAGE, then LC_ALL, then
    // LC_xxx, then LANG, an empty value counting as unset; POSIX (Base
    // Definitions, "Internationalization Variables") has the same order less
    // LANGUAGE. LANGUAGE is a list of languages for messages alone, and gettext
    // ignores it where LC_MESSAGES is "C", but it goes anyway so that no
    // gettext of another make reads it first. LC_ALL overrides every category,
    // LC_MESSAGES too: so where it is set it is taken apart into the
    // categories it stood for, and LC_MESSAGES=C then takes effect.
    std::vector<EnvironmentChange> changes;
    changes.reserve(kOtherCategories.size() + 3);
    changes.push_back({"LANGUAGE", std::nullopt});
    const char* all = std::getenv("LC_ALL");
    if (all != nullptr && *all != '\0') {
        const std::string value(all);
        changes.push_back({"LC_ALL", std::nullopt});
        for (const char* category : kOtherCategories) {
            changes.push_back({category, value});
        }
    }
    changes.push_back({"LC_MESSAGES", "C"});
    return changes;
}

}  // namespace qel
