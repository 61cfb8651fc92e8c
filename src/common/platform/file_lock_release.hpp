#pragma once

#include <cstdint>

namespace qel::detail {

// Gives up the lock held through `handle` and closes it; nothing for
// FileLock's empty value. Each platform has its own.
void release_file_lock(std::intptr_t handle);

}  // namespace qel::detail
