#include "sync_fixtures/test_lock.hpp"

#include <map>
#include <string>

namespace qel::testing {
namespace {

// Map nodes never move, so a key's mutex stays put once created; entries are
// never removed.
std::mutex& mutex_for(std::string_view key) {
    static std::mutex registry_guard;
    static std::map<std::string, std::mutex, std::less<>> registry;
    const std::lock_guard<std::mutex> guard(registry_guard);
    auto it = registry.find(key);
    if (it == registry.end()) {
        it = registry.try_emplace(std::string(key)).first;
    }
    return it->second;
}

}  // namespace

TestLock::TestLock(std::string_view key) : lock_(mutex_for(key)) {}

}  // namespace qel::testing
