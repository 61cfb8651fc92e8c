/*
 * Records a variable's native value before its first change and writes the records back on
 * destruction. Each change calls remember first, because afterwards the original could no longer
 * be read.
 */
#include "scoped_env.hpp"

namespace qel::test {

ScopedEnv::~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        native_env_set(it->name.c_str(), it->native_value);
    }
}

void ScopedEnv::remember(const char* name) {
    // Only the first record counts: after setting a and then b, the value from before a must
    // return.
    for (const auto& saved : saved_) {
        if (saved.name == name) {
            return;
        }
    }
    saved_.push_back(Saved{name, native_env_get(name)});
}

void ScopedEnv::set(const char* name, std::string_view utf8_value) {
    remember(name);
    native_env_set(name, native_env_from_utf8(utf8_value));
}

void ScopedEnv::unset(const char* name) {
    remember(name);
    native_env_set(name, std::nullopt);
}

void ScopedEnv::set_not_unicode(const char* name) {
    remember(name);
    native_env_set(name, native_env_not_unicode());
}

}  // namespace qel::test
