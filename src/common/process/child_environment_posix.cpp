#include "child_environment_posix.hpp"

#include <mutex>
#include <string_view>

#include "environment_block.hpp"

extern char** environ;

namespace qel {
namespace {

std::mutex g_last_mutex;
std::shared_ptr<const ChildEnvironment> g_last;

}  // namespace

bool ChildEnvironment::made_from(std::span<const EnvironmentChange> changes) const {
    if (changes.size() != changes_.size()) {
        return false;
    }
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (changes[i].name != changes_[i].name || changes[i].value != changes_[i].value) {
            return false;
        }
    }
    // By content, not by pointer: setenv may reuse a freed string's address,
    // and putenv's strings may be changed in place.
    std::size_t i = 0;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry, ++i) {
        if (i >= source_.size() || source_[i] != std::string_view(*entry)) {
            return false;
        }
    }
    return i == source_.size();
}

Result<std::shared_ptr<const ChildEnvironment>, std::error_code> ChildEnvironment::for_changes(
    std::span<const EnvironmentChange> changes) {
    {
        std::lock_guard lock(g_last_mutex);
        if (g_last && g_last->made_from(changes)) {
            return g_last;
        }
    }
    if (auto e = check_environment_changes(changes)) {
        return unexpected(e);
    }
    auto made = std::make_shared<ChildEnvironment>();
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        made->source_.emplace_back(*entry);
    }
    made->changes_.assign(changes.begin(), changes.end());
    std::vector<NativeEnvironmentChange<char>> native;
    native.reserve(changes.size());
    for (const EnvironmentChange& change : changes) {
        native.push_back({change.name, change.value});
    }
    made->entries_ = changed_environment<char>(
        made->source_, std::span<const NativeEnvironmentChange<char>>(native), false);
    for (std::string& entry : made->entries_) {
        made->envp_.push_back(entry.data());
    }
    made->envp_.push_back(nullptr);
    std::shared_ptr<const ChildEnvironment> shared = std::move(made);
    std::lock_guard lock(g_last_mutex);
    g_last = shared;
    return shared;
}

}  // namespace qel
