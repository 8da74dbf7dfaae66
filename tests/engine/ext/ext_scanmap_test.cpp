// The ext scan map: a range marks exactly its blocks, across groups, with
// whole bytes in the middle and single bits at its ends.
#include <gtest/gtest.h>

#include "engine/ext/e_uExtX.h"

namespace {

TEST(ExtScanMap, ARangeMarksExactlyItsBlocks)
{
    struct Case {
        int64_t first, count;
    } cases[] = {{5, 36}, {1, 1}, {0, 3}, {16, 16}, {17, 100}, {30, 0}, {40, -5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << "+" << c.count);
        TExtXInfo info;
        info.FirstDataBlock = 1;
        info.BlocksPerGroup = 20;
        info.TotalBlockCount = 70;
        info.Groups.resize(4);
        for (TExtXGroup& g : info.Groups) g.DataBitmap.assign(3, 0);
        ExtMarkRange(info, c.first, c.count);
        for (int64_t b = 0; b < 80; ++b) {
            const bool inside = b >= std::max<int64_t>(c.first, 1) && b < std::min<int64_t>(c.first + c.count, 70);
            EXPECT_EQ(ExtIsBlockMarked(info, b), inside) << "block " << b;
        }
    }
}

}  // namespace
