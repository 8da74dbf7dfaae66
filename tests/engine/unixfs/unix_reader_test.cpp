// The Unix readers' shared pieces for deleted files: the map of used blocks
// that says how much of a deleted file's runs now belongs to something else,
// and the choice among an inode's logged copies of the one that belongs to a
// deleted name's own life.
#include <gtest/gtest.h>

#include "engine/unixfs/e_uUnixReader.h"

namespace {

TEST(BlockUseMap, RunsInUsedBlocksAreOverwrittenWhollyOrInPart)
{
    TBlockUseMap map;
    EXPECT_EQ(map.StateOf({{10, 5}}), owNone);  // no map: nothing is claimed
    ASSERT_TRUE(map.Reset(1000));
    map.MarkRange(100, 200);  // 100..299, across whole words
    const uint8_t bits[] = {0x81, 0x00, 0xFF};  // blocks 500, 507, 516..523
    map.MarkBitmap(500, bits, 24);
    EXPECT_EQ(map.CountUsed(0, 1000), 200 + 2 + 8);
    EXPECT_TRUE(map.Used(507));
    EXPECT_FALSE(map.Used(508));

    struct Case {
        TBlockRuns runs;
        TOverwriteState state;
    } cases[] = {
        {{{10, 20}}, owNone},
        {{{150, 64}}, owWhole},
        {{{90, 20}}, owPartly},
        {{{10, 5}, {HOLE_RUN, 100}, {120, 3}}, owPartly},
        {{{HOLE_RUN, 40}, {200, 10}}, owWhole},  // holes count nothing
        {{{HOLE_RUN, 40}}, owNone},
        {{{501, 6}}, owNone},
        {{{516, 8}}, owWhole},
        {{{990, 20}}, owPartly},  // blocks past the volume's end are no file's any more
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.runs.front().Start);
        EXPECT_EQ(map.StateOf(c.runs), c.state);
    }
    EXPECT_FALSE(map.Reset(TBlockUseMap::kMaxBlocks + 1));
    EXPECT_FALSE(map.Known());
}

TInodeCopy Copy(int64_t order, uint32_t generation, bool inUse, bool hasData)
{
    return {order, generation, inUse, hasData, order};
}

TEST(InodeLives, ADeletedNameTakesTheLastCopyWithDataOfItsOwnLife)
{
    // Life 1 (generation 7): made, written, freed; life 2 (generation 9): made, written.
    const std::vector<TInodeCopy> reused = {Copy(1, 7, true, false), Copy(2, 7, true, true), Copy(3, 7, true, true),
                                            Copy(4, 7, false, false), Copy(5, 9, true, false), Copy(6, 9, true, true)};
    struct Case {
        const char* what;
        std::vector<TInodeCopy> copies;
        bool inUse;
        uint32_t generation;
        int64_t liveAt;
        int64_t chosen;
    } cases[] = {
        {"taken again and in use: the life before the present one", reused, true, 9, -1, 3},
        {"in use in a life the log never saw: the last logged life", reused, true, 11, -1, 6},
        {"freed again: the last life", reused, false, 9, -1, 6},
        {"listed where life 1 was in use", reused, false, 9, 2, 3},
        {"listed where the inode was free: the next life", reused, false, 9, 4, 6},
        {"listed before the first copy, which frees it: that life, which left no data",
         {Copy(5, 7, false, false), Copy(6, 9, true, true)}, true, 9, 2, -1},
        {"listed before the first copy, in use: that copy's life",
         {Copy(5, 7, true, true), Copy(6, 7, false, false), Copy(7, 9, true, true)}, true, 9, 2, 5},
        {"a generation change without a freed copy between",
         {Copy(1, 7, true, true), Copy(2, 8, true, true)}, true, 8, -1, 1},
        {"a freed copy taken again with the same generation",
         {Copy(1, 7, true, true), Copy(2, 7, false, false), Copy(3, 7, true, true)}, true, 7, -1, 1},
        {"freed with its generation raised: still the same life",
         {Copy(1, 7, true, true), Copy(2, 8, false, false)}, false, 8, -1, 1},
        {"the name's life left no copy with data", {Copy(1, 7, true, false), Copy(2, 7, false, false),
                                                     Copy(3, 9, true, true)}, true, 9, -1, -1},
        {"only the present life is logged", {Copy(1, 9, true, true)}, true, 9, -1, -1},
        {"nothing logged", {}, false, 0, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The order in which copies are met does not matter.
        std::vector<TInodeCopy> shuffled(c.copies.rbegin(), c.copies.rend());
        EXPECT_EQ(ChooseLifeCopy(shuffled, c.inUse, c.generation, c.liveAt), c.chosen);
    }
}


TEST(PlausibleName, AcceptsWellFormedUtf8WithoutNulOrSlash)
{
    struct Case {
        std::vector<uint8_t> name;
        bool plausible;
    } cases[] = {
        {{'a', '.', 't', 'x', 't'}, true},
        {{0xC3, 0xA9, 't', 0xC3, 0xA9}, true},              // été
        {{0xE2, 0x82, 0xAC}, true},                         // three-byte sequence
        {{0xF0, 0x9F, 0x98, 0x80}, true},                   // four-byte sequence
        {{}, false},
        {{'a', 0, 'b'}, false},
        {{'a', '/', 'b'}, false},
        {{0xC0, 0x80}, false},                              // overlong lead byte
        {{0x80, 'a'}, false},                               // stray continuation byte
        {{'a', 0xC3}, false},                               // sequence cut at the end
        {{0xE2, 0x82}, false},
        {{0xE2, 'a', 0xAC}, false},                         // broken continuation
        {{0xF5, 0x80, 0x80, 0x80}, false},                  // past U+10FFFF
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
        EXPECT_EQ(PlausibleName(c.name), c.plausible);
    }
}

}  // namespace
