/*
 * Checks the helpers that read and write integers in byte buffers, pick FAT12 entries and bits out
 * of words, and turn code page 437 characters into UTF-8. Requests outside the buffer are expected
 * to give 0 when reading and to change nothing when writing. One round trip ties the writer to the
 * little-endian reader.
 */
#include "engine/e_uGeneral.h"

#include <gtest/gtest.h>

namespace {
struct ReadCase {
    std::vector<uint8_t> bytes;
    TByteOrder order;
    int64_t offset, count, expected;
};

TEST(ReadBufferValue, TableOfCases)
{
    const std::vector<uint8_t> two = {0x01, 0x02};
    const std::vector<uint8_t> eightFF(8, 0xFF);
    // The bytes 01 02 read as 0x0201 = 513 or 0x0102 = 258 depending on the order. A refused read
    // returns 0, just like a stored zero, so callers cannot tell the two apart.
    const ReadCase cases[] = {
        {two, boLittleEndian, 0, 2, 513},
        {two, boBigEndian, 0, 2, 258},
        {two, boLittleEndian, 1, 1, 2},
        {two, boLittleEndian, 0, 0, 0},    // count 0
        {two, boLittleEndian, -1, 1, 0},   // negative offset
        {two, boLittleEndian, 1, 2, 0},    // one past the end
        {two, boLittleEndian, 2, 1, 0},    // starts at the end
        {eightFF, boLittleEndian, 0, 8, -1},
        {std::vector<uint8_t>(9, 1), boLittleEndian, 0, 9, 0},  // count 9
        {{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}, boBigEndian, 0, 8, int64_t(0x1122334455667788)},
        {{0x12, 0x34, 0x56}, boBigEndian, 0, 3, 0x123456},
        {{0x12, 0x34, 0x56}, boLittleEndian, 0, 3, 0x563412},
        {{}, boLittleEndian, 0, 1, 0},
    };
    for (const ReadCase& c : cases)
        EXPECT_EQ(ReadBufferValue(c.bytes, c.order, c.offset, c.count), c.expected)
            << "offset " << c.offset << " count " << c.count;
    // Here offset + count would overflow int64_t, so the range check must not depend on that sum.
    EXPECT_EQ(ReadBufferValue(two, boLittleEndian, INT64_MAX, 2), 0);
    EXPECT_EQ(ReadBufferValue(two, boLittleEndian, 1, INT64_MAX), 0);
}

TEST(ReadBufferValueSigned, SignExtendsToAllBits)
{
    struct Case { std::vector<uint8_t> bytes; int64_t expected; };
    // The sign bit is that of the width read: 0x9C is 156 - 256 = -100, and the three-byte
    // 0x800000 is 8388608 - 16777216.
    const Case cases[] = {
        {{0x9C}, -100},
        {{0xFF}, -1},
        {{0x00, 0x80}, -32768},
        {{0x00, 0x00, 0x80}, -8388608},
        {{0xFF, 0xFF, 0xFF, 0x7F}, 2147483647},
        {{0x7F}, 127},
        {std::vector<uint8_t>(8, 0xFF), -1},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}, INT64_MIN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadBufferValueSigned(c.bytes, 0, int64_t(c.bytes.size())), c.expected);
    const std::vector<uint8_t> one = {0xFF};
    EXPECT_EQ(ReadBufferValueSigned(one, 0, 2), 0);
    EXPECT_EQ(ReadBufferValueSigned(one, 0, 0), 0);
}

TEST(WriteBufferValue, WritesLittleEndianAndSkipsOutOfRange)
{
    std::vector<uint8_t> buf(12, 0xAA);
    WriteBufferValue(buf, 0, 2, 0x0102);
    EXPECT_EQ(buf[0], 0x02);
    EXPECT_EQ(buf[1], 0x01);

    std::vector<uint8_t> wide(10, 0xAA);
    // Counts above 8 are written and filled with zeros, whereas the reader refuses a count of 9.
    WriteBufferValue(wide, 0, 10, 0x0102);
    EXPECT_EQ(wide, (std::vector<uint8_t>{0x02, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}));

    std::vector<uint8_t> untouched(4, 0xAA);
    // A write that does not fit is dropped whole: byte 3 stays as it was although it lies inside
    // the buffer.
    WriteBufferValue(untouched, 3, 2, 0x0102);
    WriteBufferValue(untouched, -1, 1, 0);
    WriteBufferValue(untouched, 0, 0, 0);
    EXPECT_EQ(untouched, std::vector<uint8_t>(4, 0xAA));

    // Round trip through the reader.
    WriteBufferValue(buf, 4, 8, int64_t(0x0123456789ABCDEF));
    EXPECT_EQ(ReadBufferValue(buf, boLittleEndian, 4, 8), int64_t(0x0123456789ABCDEF));
}

TEST(BitHelpers, Fat12WordsAndBits)
{
    // With true, the second byte's low nibble goes above the first byte (D, AB); with false, the
    // second byte goes above the first one's high nibble (CD, A).
    EXPECT_EQ(GetFat12Value(0xAB, 0xCD, true), 0xDAB);
    EXPECT_EQ(GetFat12Value(0xAB, 0xCD, false), 0xCDA);
    EXPECT_EQ(BytesToWord(0x34, 0x12), 0x1234);
    EXPECT_EQ(BytesToDWord(0x78, 0x56, 0x34, 0x12), 0x12345678u);
    EXPECT_EQ(SetBitValue(0, 33, true), 2u);  // modulo 32
    EXPECT_EQ(SetBitValue(0xFF, 0, false), 0xFEu);
    EXPECT_TRUE(IsBitSet(0x80000000u, 31));
    EXPECT_FALSE(IsBitSet(0x80000000u, 30));
    EXPECT_TRUE(IsBitSet(2u, 33));  // modulo 32
}

TEST(OemCharToAnsiChar, DecodesCodePage437)
{
    EXPECT_EQ(OemCharToAnsiChar('A'), "A");
    EXPECT_EQ(OemCharToAnsiChar(0x81), "\xC3\xBC");      // u with diaeresis
    EXPECT_EQ(OemCharToAnsiChar(0xE1), "\xC3\x9F");      // sharp s
    EXPECT_EQ(OemCharToAnsiChar(0xB0), "\xE2\x96\x91");  // light shade
}
}  // namespace
