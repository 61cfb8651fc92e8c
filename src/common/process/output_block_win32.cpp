#include <windows.h>

#include "output_buffer.hpp"

namespace qel::detail {

// Whole pages from the system: releasing them lowers the working set at once.
char* allocate_output_block(std::size_t size) noexcept {
    return static_cast<char*>(
        ::VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

void release_output_block(char* data, std::size_t) noexcept {
    if (data != nullptr) {
        ::VirtualFree(data, 0, MEM_RELEASE);
    }
}

void advise_sequential_fill(char*, std::size_t) noexcept {}

}  // namespace qel::detail
