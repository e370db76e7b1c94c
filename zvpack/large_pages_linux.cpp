// Large pages through Linux's transparent huge pages: an anonymous mapping aligned to 2 MB
// and marked for them, which the kernel backs with whole large pages on the first touch.
#include <sys/mman.h>

#include <cstdint>

#include "zvpack/large_pages.h"

namespace {

constexpr std::size_t kLargePageBytes = std::size_t{2} << 20;

std::size_t rounded_to_large_pages(std::size_t bytes) {
    return (bytes + kLargePageBytes - 1) / kLargePageBytes * kLargePageBytes;
}

}  // namespace

LargePageBlock map_large_pages(std::size_t bytes) {
    if (bytes == 0 || bytes > SIZE_MAX - 2 * kLargePageBytes) return {};
    const std::size_t length = rounded_to_large_pages(bytes);
    // The kernel aligns a mapping only to small pages, so one large page more is mapped
    // and what lies outside the aligned block is given back at once.
    const std::size_t reserved = length + kLargePageBytes;
    void* const mapped =
        mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return {};
    const auto first = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned =
        (first + kLargePageBytes - 1) / kLargePageBytes * kLargePageBytes;
    const std::size_t before = aligned - first;
    if (before != 0) munmap(mapped, before);
    const std::size_t after = reserved - before - length;
    if (after != 0) munmap(reinterpret_cast<void*>(aligned + length), after);
    void* const start = reinterpret_cast<void*>(aligned);
    // Where the kernel has no transparent huge pages this fails, and the block stays an
    // ordinary mapping in small pages.
    madvise(start, length, MADV_HUGEPAGE);
    return {start, length};
}

void unmap_large_pages(LargePageBlock block) {
    if (block.start != nullptr) munmap(block.start, block.length);
}
