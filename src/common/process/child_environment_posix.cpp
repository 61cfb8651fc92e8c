#include "child_environment_posix.hpp"

#include <cstddef>
#include <mutex>
#include <string_view>

#include "environment_block.hpp"

extern char** environ;

namespace qel {
namespace {

// Enough for the sets of changes one program uses in turn; the oldest goes.
constexpr std::size_t kKeptBlocks = 4;

struct KeptBlocks {
    std::mutex mutex;
    std::vector<std::string> source;  // environ's entries, as they were
    std::vector<std::shared_ptr<const ChildEnvironment>> blocks;
};

KeptBlocks& kept() {
    static KeptBlocks blocks;
    return blocks;
}

// By content, not by pointer: setenv may reuse a freed string's address,
// and putenv's strings may be changed in place.
bool environ_is(const std::vector<std::string>& source) {
    std::size_t i = 0;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry, ++i) {
        if (i >= source.size() || source[i] != std::string_view(*entry)) {
            return false;
        }
    }
    return i == source.size();
}

}  // namespace

bool ChildEnvironment::made_with(std::span<const EnvironmentChange> changes) const {
    if (changes.size() != changes_.size()) {
        return false;
    }
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (changes[i].name != changes_[i].name || changes[i].value != changes_[i].value) {
            return false;
        }
    }
    return true;
}

Result<std::shared_ptr<const ChildEnvironment>, std::error_code> ChildEnvironment::for_changes(
    std::span<const EnvironmentChange> changes) {
    if (auto e = check_environment_changes(changes)) {
        return unexpected(e);
    }
    KeptBlocks& cache = kept();
    std::lock_guard lock(cache.mutex);
    if (environ_is(cache.source)) {
        for (const auto& block : cache.blocks) {
            if (block->made_with(changes)) {
                return block;
            }
        }
    } else {
        cache.blocks.clear();
        cache.source.clear();
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
            cache.source.emplace_back(*entry);
        }
    }
    auto made = std::make_shared<ChildEnvironment>();
    made->changes_.assign(changes.begin(), changes.end());
    std::vector<NativeEnvironmentChange<char>> native;
    native.reserve(changes.size());
    for (const EnvironmentChange& change : changes) {
        native.push_back({change.name, change.value});
    }
    made->entries_ = changed_environment<char>(
        cache.source, std::span<const NativeEnvironmentChange<char>>(native), false);
    for (std::string& entry : made->entries_) {
        made->envp_.push_back(entry.data());
    }
    made->envp_.push_back(nullptr);
    if (cache.blocks.size() == kKeptBlocks) {
        cache.blocks.erase(cache.blocks.begin());
    }
    cache.blocks.push_back(made);
    return std::shared_ptr<const ChildEnvironment>(std::move(made));
}

}  // namespace qel
