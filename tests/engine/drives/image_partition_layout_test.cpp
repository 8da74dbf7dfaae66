// The partition table and image header decoders' one bounds check: a
// structure decodes wherever it lies in a buffer, and one cut a byte short of
// the fields read is refused rather than read with zeros.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <span>
#include <vector>

#include "engine/drives/image_layout.h"
#include "engine/drives/partition_layout.h"

#include "tests/support/LayoutCases.h"

namespace {

using layout_cases::PutText;
using layout_cases::TBytes;
using layout_cases::TCase;

}  // namespace

// Each row gives a name, the smallest size its decoder accepts, a function that plants the
// signature the decoder looks for, and a call that decodes at a given offset. A row with an empty
// second function plants no signature, so its bytes stay as the helper supplies them. The size
// must match what the decoder really reads, since the cut is measured from it.
TEST(PartitionAndImageLayout, EveryDecoderChecksItsFixedPartOnceAndReadsAtAnyOffset)
{
    const TCase cases[] = {
        {"GPT header", GPT_HEADER_MIN_SIZE, [](TBytes& b) { PutText(b, 0, "EFI PART"); },
         [](auto s, int64_t at) { TGptHeader o; return DecodeGptHeader(s, at, o); }},
        {"GPT entry", GPT_ENTRY_MIN_SIZE, [](TBytes&) {},
         [](auto s, int64_t at) { TGPTRecord o; return DecodeGptEntry(s, at, o); }},
        {"Apple driver descriptor", 4, [](TBytes& b) { PutText(b, 0, "ER"); },
         [](auto s, int64_t at) { uint16_t o; return DecodeApmDriverDescriptor(s, at, o); }},
        {"Apple map entry", APM_ENTRY_SIZE, [](TBytes&) {},
         [](auto s, int64_t at) { TApmEntry o; return DecodeApmEntry(s, at, o); }},
        {"sparse extent", VMDK_SPARSE_HEADER_SIZE, [](TBytes& b) { PutText(b, 0, "KDMV"); },
         [](auto s, int64_t at) { TVmdkSparseHeader o; return DecodeVmdkSparseHeader(s, at, o); }},
        {"DSK header", DSK_HEADER_SIZE, [](TBytes& b) { PutText(b, 0, "DSK FILE"); },
         [](auto s, int64_t at) { TDskHeader o; return DecodeDskHeader(s, at, o); }},
        {"VHD footer", VHD_FOOTER_SIZE, [](TBytes& b) { PutText(b, 0, "conectix"); },
         [](auto s, int64_t at) { TVhdFooter o; return DecodeVhdFooter(s, at, o); }},
        {"VHD dynamic header", VHD_DYNAMIC_HEADER_SIZE, [](TBytes& b) { PutText(b, 0, "cxsparse"); },
         [](auto s, int64_t at) { TVhdDynamicHeader o; return DecodeVhdDynamicHeader(s, at, o); }},
    };
    layout_cases::ExpectEachDecodesWholeOnly(cases);
}

// The table starts at byte 446 and holds four 16-byte entries, so entry 3 covers bytes 494 to 509.
TEST(PartitionAndImageLayout, MbrEntriesAreTheFourOfTheTableAndNoMore)
{
    TBytes sector(512, 0);
    for (int i = 0; i < MBR_ENTRY_COUNT; ++i) {
        const size_t at = size_t(MBR_ENTRIES_OFFSET + MBR_ENTRY_SIZE * i);
        // For i = 2 the entry starts at 478 and should decode to type 0x12, first sector 3.
        sector[at + 4] = uint8_t(0x10 + i);  // type
        sector[at + 8] = uint8_t(i + 1);     // first sector, low byte
        // Byte 15 tops a little-endian 32-bit count, so 0x80 there gives 0x80000000, which shows
        // the count is not taken as negative.
        sector[at + 15] = 0x80;              // sector count, high byte
    }
    TMBRStructure e;
    for (int i = 0; i < MBR_ENTRY_COUNT; ++i) {
        ASSERT_TRUE(DecodeMbrEntry(sector, i, e)) << i;
        EXPECT_EQ(e.SystemIndicator, 0x10 + i);
        EXPECT_EQ(e.StartingSector, uint32_t(i + 1));
        EXPECT_EQ(e.NumberOfSects, 0x80000000u);
    }
    EXPECT_FALSE(DecodeMbrEntry(sector, 4, e)) << "the boot signature is no entry";
    EXPECT_FALSE(DecodeMbrEntry(sector, -1, e));
    // 509 bytes lack only byte 509, the last of entry 3, while entry 2 ends at byte 493 and still
    // decodes.
    EXPECT_FALSE(DecodeMbrEntry(std::span(sector).first(509), 3, e)) << "the last entry cut short";
    ASSERT_TRUE(DecodeMbrEntry(std::span(sector).first(509), 2, e));
}

TEST(PartitionAndImageLayout, DskHeaderWrittenReadsBack)
{
    TBytes b(DSK_HEADER_SIZE + 2, 0);
    // The total needs more than 32 bits, so a truncated field would show when read back.
    ASSERT_TRUE(EncodeDskHeader({0x123456789ull, 0x1235}, b, 2));
    // This refused call targets the same bytes, so the values decoded below also show that it left
    // the first header's fields intact.
    EXPECT_FALSE(EncodeDskHeader({1, 1}, std::span(b).first(DSK_HEADER_SIZE + 1), 2)) << "no room";
    TDskHeader h;
    ASSERT_TRUE(DecodeDskHeader(b, 2, h));
    EXPECT_EQ(h.TotalBytes, 0x123456789ull);
    EXPECT_EQ(h.Blocks, 0x1235u);
    EXPECT_TRUE(HasDskSignature(b, 2));
    // Offset 0 holds two zero bytes ahead of the signature, so the check must look exactly where
    // it is told.
    EXPECT_FALSE(HasDskSignature(b, 0));
}
