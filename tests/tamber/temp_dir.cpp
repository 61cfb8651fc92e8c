/*
 * Claims a new directory by trying random names until one can be created, and on destruction gives
 * the owner full permissions throughout the tree before deleting it.
 */
#include "temp_dir.hpp"

#include <random>
#include <string>
#include <system_error>

namespace qel::test {

TempDir::TempDir() {
    std::random_device device;
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
        auto candidate = base / ("qel-tamber-" + std::to_string(device()));
        // False means the directory already exists and belongs to someone else, so another name is
        // tried; other failures throw.
        if (std::filesystem::create_directory(candidate)) {
            path_ = std::move(candidate);
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // Changing permissions through a symlink would alter its target, perhaps outside this
        // tree.
        if (!it->is_symlink(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
    }
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace qel::test
