/*
 * Checks the arithmetic behind the disk map without any widget. Volumes are inserted one by one
 * into an ordered list, which is then split into lines so that overlapping volumes do not share
 * one. Disk and volume sizes become shares, and shares become pixel widths. The arrow key
 * functions work only on the number of boxes in each line.
 */
#include "exe/diskmap/uDiskMapLayout.h"

#include <gtest/gtest.h>

#include <numeric>

TEST(DiskMapLayout, LinesAndOrder)
{
    struct Case {
        const char* what;
        std::vector<TDiskMapItem> inserted;  // in list order
        std::vector<std::vector<int32_t>> lines;
    };
    // In the nested case volume 1 covers 2048 to 12048, so volume 2 at 4096 needs a second line,
    // while volume 3 at 20000 fits behind volume 1. Touching is no overlap: one volume ends at 100
    // and the next starts there. In the last case start order counts only within one device, so b
    // stays behind a.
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
        // The whole list has to be built before the layout, since a later item can still move in
        // front of earlier ones.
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
    // In the first case 1160 less 160 for the disk box leaves 1000, which gives 300 and 700. The
    // small volume gets more than its real tenth. In the last case 10 pixels are split in three:
    // 3, 3 and the remaining 4.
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
        // Stops here on a mismatch, because the loop below indexes both vectors.
        ASSERT_EQ(shares.size(), c.shares.size()) << c.what;
        for (size_t i = 0; i < shares.size(); ++i) EXPECT_NEAR(shares[i], c.shares[i], 1e-9) << c.what;
        const std::vector<int> widths = DiskMapColumnWidths(c.gridWidth, shares);
        EXPECT_EQ(widths, c.widths) << c.what;
        // The widths, disk box included, must fill the line exactly, with no gap and no overrun.
        EXPECT_EQ(std::accumulate(widths.begin(), widths.end(), 0), std::max(c.gridWidth, 0)) << c.what;
    }
}

// Arrow keys in a row: Left and Right walk the volumes line after line, Up and
// Down go to the first volume of the next line or leave for the next row.
TEST(DiskMapLayout, ArrowKeysWalkTheBoxes)
{
    // Two lines: the disk and three volumes, then the disk and one overlapping volume.
    const std::vector<int> columns = {4, 2};
    struct Case {
        const char* what;
        int line, column;
        TDiskMapKey key;
        TDiskMapMove move;
        int toLine, toColumn;
        bool firstCell;
    };
    // Moving between lines skips the disk box: Right from 0,3 lands on 1,1 and Left from there
    // returns to 0,3. Down on the disk box leaves the row at once, even though a second line
    // follows, and asks for the next row's disk box.
    const Case cases[] = {
        {"left along a line", 0, 2, dkLeft, dmCell, 0, 1, false},
        {"left from the first volume goes to the disk", 0, 1, dkLeft, dmCell, 0, 0, false},
        {"left from a second line's first volume ends the line above", 1, 1, dkLeft, dmCell, 0, 3, false},
        {"left on the disk stays", 0, 0, dkLeft, dmNone, 0, 0, false},
        {"right from the disk to the first volume", 0, 0, dkRight, dmCell, 0, 1, false},
        {"right at a line's end to the next line", 0, 3, dkRight, dmCell, 1, 1, false},
        {"right at the last box stays", 1, 1, dkRight, dmNone, 0, 0, false},
        {"down to the next line's first volume", 0, 2, dkDown, dmCell, 1, 1, false},
        {"down from the last line to the next row", 1, 1, dkDown, dmNextRow, 0, 0, false},
        {"down from the disk to the next row's disk", 0, 0, dkDown, dmNextRow, 0, 0, true},
        {"up from the first line to the row above", 0, 3, dkUp, dmPreviousRow, 0, 0, false},
        {"up from the second line", 1, 1, dkUp, dmCell, 0, 1, false},
        {"a box that is not there", 1, 5, dkUp, dmNone, 0, 0, false},
    };
    for (const Case& c : cases) {
        const TDiskMapStep step = DiskMapArrowStep(columns, c.line, c.column, c.key);
        EXPECT_EQ(step.Move, c.move) << c.what;
        // Line and column are compared only for moves within the row; for the other moves the
        // zeros in the table are just fillers.
        if (step.Move == dmCell) EXPECT_EQ(std::make_pair(step.Line, step.Column), std::make_pair(c.toLine, c.toColumn)) << c.what;
        if (step.Move == dmNextRow || step.Move == dmPreviousRow) EXPECT_EQ(step.FirstCell, c.firstCell) << c.what;
    }
    // Entering a row: from above its first line, from below its last; a disk without volumes on its box.
    const TDiskMapStep fromAbove = DiskMapEnterRow(columns, true, false);
    EXPECT_EQ(std::make_pair(fromAbove.Line, fromAbove.Column), std::make_pair(0, 1));
    const TDiskMapStep fromBelow = DiskMapEnterRow(columns, false, true);
    // The last argument asks for the disk box, hence column 0 instead of 1.
    EXPECT_EQ(std::make_pair(fromBelow.Line, fromBelow.Column), std::make_pair(1, 0));
    // The only box is the disk, so column 0 is the answer although a volume was asked for.
    EXPECT_EQ(DiskMapEnterRow({1}, true, false).Column, 0);
}
