#include "platform/HugePages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The VmFlags line of the mapping that holds `address`, from /proc/self/smaps.
std::string MappingFlags(const void* address)
{
    const auto at = reinterpret_cast<uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        unsigned long long from = 0, to = 0;
        // Only a mapping's first line starts with hex digits and a '-'.
        if (std::sscanf(line.c_str(), "%llx-%llx", &from, &to) == 2) {
            inside = at >= from && at < to;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line;
        }
    }
    return {};
}

bool MarkedHuge(const void* address) { return (MappingFlags(address) + " ").find(" hg ") != std::string::npos; }

}  // namespace

TEST(HugePages, BlocksAreAlignedWholeAndMarked)
{
    char* block = static_cast<char*>(AllocateHugePages(3 * HUGE_PAGE_BYTES - 100));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % HUGE_PAGE_BYTES, 0u);
    block[0] = 1;
    block[3 * HUGE_PAGE_BYTES - 1] = 2;  // rounded up to whole huge pages
    EXPECT_TRUE(MarkedHuge(block)) << MappingFlags(block);
    EXPECT_TRUE(MarkedHuge(block + 3 * HUGE_PAGE_BYTES - 1)) << MappingFlags(block + 3 * HUGE_PAGE_BYTES - 1);
    FreeHugePages(block);
}

TEST(HugePages, SmallPageBlocksAreAlignedAndKeptFromHugePages)
{
    char* block = static_cast<char*>(AllocateSmallPages(2 * HUGE_PAGE_BYTES + 100));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % HUGE_PAGE_BYTES, 0u);
    block[0] = 1;
    block[3 * HUGE_PAGE_BYTES - 1] = 2;  // rounded up to whole huge pages
    EXPECT_FALSE(MarkedHuge(block)) << MappingFlags(block);
    EXPECT_NE((MappingFlags(block) + " ").find(" nh "), std::string::npos) << MappingFlags(block);
    FreeHugePages(block);
}

TEST(HugePages, VectorsTakeHugePagesOnlyWhenLarge)
{
    std::vector<int64_t, THugePageAllocator<int64_t>> small(100, 7);
    EXPECT_FALSE(MarkedHuge(small.data()));
    std::vector<int64_t, THugePageAllocator<int64_t>> large(HUGE_PAGE_BYTES / sizeof(int64_t) + 1, 7);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(large.data()) % HUGE_PAGE_BYTES, 0u);
    EXPECT_TRUE(MarkedHuge(large.data())) << MappingFlags(large.data());
    // Growing moves the elements into a new block, shrinking back to a small one frees it the same way.
    large.push_back(8);
    EXPECT_EQ(large.front(), 7);
    EXPECT_EQ(large.back(), 8);
    large.resize(10);
    large.shrink_to_fit();
    EXPECT_EQ(large.size(), 10u);
    EXPECT_EQ(large[9], 7);
}
