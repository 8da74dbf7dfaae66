/*
 * Checks how GetIcoFileSize finds the end of an icon file from its directory alone, without any
 * image data. Directory lays out a header and 16-byte entries through Put, and each test hands the
 * buffer over with the position where the icon starts. A good directory must list images that
 * follow it and one another without gaps; the result is then the end of the last image, counted
 * from the icon's start. A refusal returns false and leaves the output as it was.
 */
#include "foundation/uIcoFile.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Bytes past the end of the buffer are left out: directories may be cut.
void Put(std::vector<uint8_t>& b, size_t at, uint32_t value, int bytes)
{
    // Lowest byte first: 744 is 0x2E8 and is stored as E8 02 00 00.
    for (int i = 0; i < bytes && at + static_cast<size_t>(i) < b.size(); ++i)
        b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

// An icon file at start with one directory entry per (offset, size).
std::vector<uint8_t> Directory(size_t start, const std::vector<std::pair<uint32_t, uint32_t>>& images, size_t total)
{
    std::vector<uint8_t> b(total, 0);
    Put(b, start + 2, 1, 2);
    Put(b, start + 4, static_cast<uint32_t>(images.size()), 2);
    for (size_t k = 0; k < images.size(); ++k) {
        const size_t entry = start + 6 + 16 * k;
        Put(b, entry, 16, 1);
        Put(b, entry + 1, 16, 1);
        Put(b, entry + 4, 1, 2);
        // The pair holds (offset, size), but an entry stores the size at byte 8 and the offset at
        // byte 12, so second is written before first.
        Put(b, entry + 8, images[k].second, 4);
        Put(b, entry + 12, images[k].first, 4);
    }
    return b;
}

}  // namespace

TEST(IcoFile, EndOfAConsistentDirectory)
{
    // Two entries take 6 + 2 * 16 = 38 bytes, hence the first offset. With start 100 the expected
    // end is still 1910, because offsets and end are both relative to the icon.
    for (size_t start : {size_t{0}, size_t{100}}) {
        const auto b = Directory(start, {{38, 744}, {38 + 744, 1128}}, 4096);
        int64_t end = -1;
        ASSERT_TRUE(GetIcoFileSize(b, end, static_cast<int64_t>(start))) << start;
        EXPECT_EQ(end, 38 + 744 + 1128);
    }
}

TEST(IcoFile, InconsistentOrCutDirectoriesAreRefused)
{
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    auto badReserved = Directory(0, {{22, 100}}, 512);
    // Byte 9 is byte 3 of the first entry, which starts at 6. The planes field follows at 10.
    badReserved[9] = 7;
    auto manyPlanes = Directory(0, {{22, 100}}, 512);
    Put(manyPlanes, 10, 2, 2);
    const Case cases[] = {
        {"first image not after the directory", Directory(0, {{40, 100}}, 512)},
        {"second image not after the first", Directory(0, {{38, 100}, {150, 10}}, 512)},
        {"no entries", Directory(0, {}, 512)},
        {"reserved byte", badReserved},
        {"planes", manyPlanes},
        {"fewer than 12 bytes", std::vector<uint8_t>(11, 0)},
        // The last entry runs past the buffer: its end is unknown.
        {"last entry cut", Directory(0, {{38, 10}, {48, 10}}, 30)},
    };
    for (const Case& c : cases) {
        int64_t end = -1;
        EXPECT_FALSE(GetIcoFileSize(c.bytes, end, 0)) << c.what;
        EXPECT_EQ(end, -1) << c.what;
    }
    int64_t end = -1;
    const auto ok = Directory(0, {{22, 10}}, 64);
    // Position 60 leaves 4 of the 64 bytes, too few for a directory; 1000 lies past the buffer and
    // -1 before it.
    EXPECT_FALSE(GetIcoFileSize(ok, end, 60));
    EXPECT_FALSE(GetIcoFileSize(ok, end, 1000));
    EXPECT_FALSE(GetIcoFileSize(ok, end, -1));
}
