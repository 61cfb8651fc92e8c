#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "output_buffer.hpp"

namespace qel::detail {

// Mapped directly rather than taken from malloc: glibc raises its mapping
// threshold after the first large free, and blocks from its heap would then
// stay resident after release.
char* allocate_output_block(std::size_t size) noexcept {
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        return nullptr;
    }
    advise_sequential_fill(static_cast<char*>(p), size);
    return static_cast<char*>(p);
}

void release_output_block(char* data, std::size_t size) noexcept {
    if (data != nullptr) {
        ::munmap(data, size);
    }
}

// Where the system has transparent huge pages on request, a region filled
// front to back costs one page fault per 2 MiB instead of one per 4 KiB,
// which dominates the time of a large output; releasing it is as much
// cheaper.
void advise_sequential_fill(char* data, std::size_t size) noexcept {
#ifdef MADV_HUGEPAGE
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (start + page - 1) & ~(page - 1);
    const std::uintptr_t end = (start + size) & ~(page - 1);
    if (end > begin) {
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
#else
    (void)data;
    (void)size;
#endif
}

}  // namespace qel::detail
