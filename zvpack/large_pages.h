// Memory in the processor's large pages, where the system maps them, for the quantiser's
// context. Fresh memory comes to a program a page at a time, each page on its first touch:
// with 4 KB pages the context's 890 KB take over 200 faults, which on a virtual machine
// cost about a sixth of packing a 240x160 picture, while a large page of 2 MB comes in one.
// Pictures keep the ordinary allocator: measured in whole runs, their large pages saved as
// much on a median run, but now and then a fresh one took tens of milliseconds to come.
#pragma once

#include <cstddef>

struct LargePageBlock {
    void* start = nullptr;
    std::size_t length = 0;  // the whole mapping, a multiple of the large page
};

// A block of at least `bytes` zeroed bytes, asked for in large pages, or an empty block
// where the system has no such mappings or refuses this one (the caller then allocates the
// ordinary way). The system may still back a block with small pages when it has no large
// page free; the block is sound either way.
LargePageBlock map_large_pages(std::size_t bytes);

// Gives back a block from map_large_pages; an empty block is ignored.
void unmap_large_pages(LargePageBlock block);
