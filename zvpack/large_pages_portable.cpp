// Where the system offers no large pages to ask for, every buffer comes from the ordinary
// allocator.
#include "zvpack/large_pages.h"

LargePageBlock map_large_pages(std::size_t) {
    return {};
}

void unmap_large_pages(LargePageBlock) {}
