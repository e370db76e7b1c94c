// Blocks of large pages: aligned to the large page, zeroed, marked for large pages where the
// kernel has them, and the quantiser's context placed in one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "zvpack/large_pages.h"
#include "zvpack/quantiser.h"

namespace {

constexpr std::size_t kLargePage = std::size_t{2} << 20;

// The VmFlags line of the mapping that holds the address, from /proc/self/smaps, where
// each mapping starts with a line "start-end perms ..." in hexadecimal.
std::string mapping_flags(const void* address) {
    std::ifstream smaps("/proc/self/smaps");
    const auto wanted = static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address));
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long long start = 0;
        unsigned long long end = 0;
        if (std::sscanf(line.c_str(), "%llx-%llx ", &start, &end) == 2)
            inside = start <= wanted && wanted < end;
        if (inside && line.rfind("VmFlags:", 0) == 0) return line;
    }
    return "";
}

bool kernel_has_large_pages() {
    std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(setting, modes);
    return !modes.empty() && modes.find("[never]") == std::string::npos;
}

TEST(LargePagesTest, ABlockIsWholeLargePagesAlignedZeroedAndMarkedForThem) {
    const LargePageBlock block = map_large_pages(kLargePage + 1);
    if (block.start == nullptr) GTEST_SKIP() << "no large pages on this system";
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.start) % kLargePage, 0u);
    EXPECT_EQ(block.length, 2 * kLargePage);
    auto* bytes = static_cast<std::uint8_t*>(block.start);
    std::size_t nonzero = 0;
    for (std::size_t i = 0; i < block.length; i += 4096)
        nonzero += bytes[i] != 0;
    EXPECT_EQ(nonzero, 0u);
    bytes[block.length - 1] = 1;  // the last byte is the block's own
    if (kernel_has_large_pages()) {
        EXPECT_NE(mapping_flags(block.start).find(" hg"), std::string::npos)
            << "the block is not marked for large pages";
    }
    unmap_large_pages(block);
}

TEST(LargePagesTest, SizesNoMappingCanHoldAreRefused) {
    EXPECT_EQ(map_large_pages(0).start, nullptr);
    EXPECT_EQ(map_large_pages(SIZE_MAX).start, nullptr);
    EXPECT_EQ(map_large_pages(SIZE_MAX - kLargePage).start, nullptr);
    unmap_large_pages({});  // ignored
}

TEST(LargePagesTest, TheQuantisersContextLivesInLargePages) {
    const LargePageBlock probe = map_large_pages(1);
    unmap_large_pages(probe);
    if (probe.start == nullptr) GTEST_SKIP() << "no large pages on this system";
    if (!kernel_has_large_pages()) GTEST_SKIP() << "the kernel maps no large pages";
    const PackingContextHandle context = create_packing_context();
    ASSERT_NE(context, nullptr);
    EXPECT_NE(mapping_flags(context.get()).find(" hg"), std::string::npos);
}

}  // namespace
