/*
 * Runs two tables of cases through the functions behind the disk map. The first inserts volumes
 * one by one, lays them out in lines and compares the drive numbers line by line. The second turns
 * volume sizes into shares of a line and these shares into whole column widths, with the disk box
 * as the first column.
 */
#include "exe/uDiskMapLayout.h"

#include <gtest/gtest.h>

#include <numeric>

TEST(DiskMapLayout, LinesAndOrder)
{
    struct Case {
        const char* what;
        std::vector<TDiskMapItem> inserted;  // in list order
        std::vector<std::vector<int32_t>> lines;
    };
    // With a start of 2048 and a size of 10000 volume 1 ends at 12048: volume 2 at 4096 lies
    // inside it and needs a second line, volume 3 at 20000 fits behind it.
    const Case cases[] = {
        {"no volumes: one line with only the disk", {}, {{}}},
        {"side by side in order of start", {{1, 2048, 1000, "d"}, {2, 4096, 1000, "d"}}, {{1, 2}}},
        {"listed out of order are put in order", {{2, 4096, 1000, "d"}, {1, 2048, 1000, "d"}}, {{1, 2}}},
        {"a found partition inside another goes to a second line",
         {{1, 2048, 10000, "d"}, {2, 4096, 100, "d"}, {3, 20000, 100, "d"}},
         {{1, 3}, {2}}},
        {"touching volumes share a line", {{1, 0, 100, "d"}, {2, 100, 100, "d"}}, {{1, 2}}},
        {"another device's volume is not moved in front", {{1, 5000, 10, "a"}, {2, 100, 10, "b"}}, {{1}, {2}}},
    };
    for (const Case& c : cases) {
        std::vector<TDiskMapItem> items;
        for (const TDiskMapItem& i : c.inserted) InsertDiskMapItem(items, i);
        const auto lines = LayOutDiskMapLines(items);
        std::vector<std::vector<int32_t>> got;
        for (const auto& line : lines) {
            got.emplace_back();
            for (const TDiskMapItem& i : line) got.back().push_back(i.DriveNumber);
        }
        EXPECT_EQ(got, c.lines) << c.what;
    }
}

TEST(DiskMapLayout, SharesAndColumns)
{
    struct Case {
        const char* what;
        int64_t disk;
        std::vector<int64_t> volumes;
        int gridWidth;
        std::vector<double> shares;
        std::vector<int> widths;
    };
    // The disk box takes up to 160. A width of 170 leaves 10 for three equal shares: 3, 3 and the
    // remaining 4.
    const Case cases[] = {
        {"10 % and 90 %: 0.3 and 0.7 of the room", 1000, {100, 900}, 1160, {0.3, 0.7}, {160, 300, 700}},
        {"a disk of size 0: equal widths", 0, {5, 500}, 360, {0.5, 0.5}, {160, 100, 100}},
        {"no volume: the disk box fills the line", 1000, {}, 500, {}, {500}},
        {"narrower than the disk box: nothing negative", 1000, {100, 900}, 100, {0.3, 0.7}, {100, 0, 0}},
        {"a negative width counts as none", 1000, {500}, -20, {1.0}, {0, 0}},
        {"the last column takes the rounding rest", 3, {1, 1, 1}, 170, {1.0 / 3, 1.0 / 3, 1.0 / 3}, {160, 3, 3, 4}},
    };
    for (const Case& c : cases) {
        const std::vector<double> shares = ComputeCellSizes(c.disk, c.volumes);
        // The loop below indexes both lists by the size of one.
        ASSERT_EQ(shares.size(), c.shares.size()) << c.what;
        for (size_t i = 0; i < shares.size(); ++i) EXPECT_NEAR(shares[i], c.shares[i], 1e-9) << c.what;
        const std::vector<int> widths = DiskMapColumnWidths(c.gridWidth, shares);
        EXPECT_EQ(widths, c.widths) << c.what;
        // The columns fill the width exactly, with no gap.
        EXPECT_EQ(std::accumulate(widths.begin(), widths.end(), 0), std::max(c.gridWidth, 0)) << c.what;
    }
}
