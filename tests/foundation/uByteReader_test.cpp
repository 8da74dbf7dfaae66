/*
 * Checks integer loads from a byte span, in little- and big-endian order, against values worked
 * out by hand from one eight-byte buffer. The counted loads take the number of bytes at run time,
 * the typed ones take it from the type. Both give 0 when the requested bytes do not lie wholly
 * inside the buffer, so a caller cannot tell that from a stored zero.
 */
#include "foundation/uByteReader.h"

#include <gtest/gtest.h>

#include <array>

namespace {

// No two bytes are equal, so a wrong order shows; those from 0x85 on have the top bit set, so a
// missing sign extension shows too.
constexpr std::array<uint8_t, 8> kBytes = {0x01, 0x02, 0x03, 0x04, 0x85, 0x86, 0x87, 0xF8};

TEST(ByteReader, CountedLoadsReadEitherOrderAndZeroOutsideTheBuffer)
{
    const std::span<const uint8_t> b(kBytes);
    struct Case {
        int64_t at;
        int count;
        uint64_t le, be;
        // The sign bit is the top bit of the bytes read: 04 85 86 at offset 3 give 0x868504, whose
        // bit 23 is set, so 0x1000000 is subtracted.
        int64_t leSigned;
    } cases[] = {
        {0, 1, 0x01, 0x01, 0x01},
        {0, 2, 0x0201, 0x0102, 0x0201},
        {3, 3, 0x868504, 0x048586, 0x868504 - 0x1000000},
        {4, 1, 0x85, 0x85, -0x7B},
        {4, 4, 0xF8878685, 0x858687F8, int64_t(int32_t(0xF8878685u))},
        {0, 8, 0xF887868504030201ull, 0x01020304858687F8ull, int64_t(0xF887868504030201ull)},
        {7, 2, 0, 0, 0},   // one byte past the end
        {-1, 1, 0, 0, 0},  // before the start
        {0, 0, 0, 0, 0},   // no bytes
        {0, 9, 0, 0, 0},   // more than 8
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LoadLe(b, c.at, c.count), c.le) << c.at << " " << c.count;
        EXPECT_EQ(LoadBe(b, c.at, c.count), c.be) << c.at << " " << c.count;
        EXPECT_EQ(LoadLeSigned(b, c.at, c.count), c.leSigned) << c.at << " " << c.count;
    }
}

TEST(ByteReader, TypedLoadsTakeTheTypesSizeAndKeepItsSign)
{
    const std::span<const uint8_t> b(kBytes);
    EXPECT_EQ(LoadLeAs<uint16_t>(b, 4), 0x8685);
    EXPECT_EQ(LoadLeAs<int16_t>(b, 4), int16_t(0x8685));
    EXPECT_EQ(LoadBeAs<uint32_t>(b, 0), 0x01020304u);
    EXPECT_EQ(LoadBeAs<int32_t>(b, 4), int32_t(0x858687F8u));
    EXPECT_EQ(LoadLeAs<int64_t>(b, 0), int64_t(0xF887868504030201ull));
    // The last argument picks the order at run time: true means big-endian.
    EXPECT_EQ(LoadAs<uint32_t>(b, 2, false), LoadLeAs<uint32_t>(b, 2));
    EXPECT_EQ(LoadAs<uint32_t>(b, 2, true), LoadBeAs<uint32_t>(b, 2));
    // A value that does not fit wholly reads as 0, not as its first bytes.
    EXPECT_EQ(LoadLeAs<uint32_t>(b, 6), 0u);
    EXPECT_EQ(LoadBeAs<uint64_t>(b, 1), 0u);
    // This also requires the load to stay constexpr.
    static_assert(LoadBeAs<uint16_t>(kBytes, 0) == 0x0102);
}

}  // namespace
