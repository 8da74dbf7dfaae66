// The metadata decoders' one bounds check: a structure decodes wherever it
// lies in a buffer, and one cut a byte short of its fixed part is refused
// rather than read with zeros in place of its last fields.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/raid/md_layout.h"
#include "engine/raid/vendor_layout.h"

#include "tests/support/LayoutCases.h"

namespace {

using layout_cases::PutText;
using layout_cases::TBytes;
using layout_cases::TCase;

// The callers size b beforehand, because nothing here grows it. The value ends up with its most
// significant byte at the lowest offset.
void PutBe(TBytes& b, size_t at, uint64_t v, int n)
{
    // Byte i takes the bits at 8 * (n - 1 - i), so 90 over four bytes is stored as 00 00 00 5A;
    // bits of v above n bytes are dropped.
    for (int i = 0; i < n; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * (n - 1 - i)));
}
// The counterpart for formats that store the low byte first, with the same need for a buffer that
// is already large enough.
void PutLe(TBytes& b, size_t at, uint64_t v, int n)
{
    // Byte i takes the bits at 8 * i, so 90 over four bytes becomes 5A 00 00 00.
    for (int i = 0; i < n; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
}  // namespace

TEST(VendorLayout, EveryDecoderChecksItsFixedPartOnceAndReadsAtAnyOffset)
{
    // Each row holds a name, the size of the fixed part, the fewest bytes that make the structure
    // acceptable, and a call to its decoder. Several sizes end right after the last field read:
    // the DDF anchor's 0xFC is the vendor log address at 248 plus 4 bytes, and the LDM table's
    // 0x36 is the 8-byte number at 46 whose low byte is 0x35. Rows with an empty filler belong to
    // decoders that accept a structure of zeros.
    const TCase cases[] = {
        {"md 1.x", MD_V1_FIXED_SIZE, [](TBytes& b) { PutLe(b, 0, MD_MAGIC, 4), PutLe(b, 4, 1, 4); },
         [](auto s, int64_t at) { TMdSuperblock1 o; return DecodeMdSuperblock1(s, at, o); }},
        {"md 0.90", MD_SUPERBLOCK_BYTES,
         [](TBytes& b) { PutBe(b, 0, MD_MAGIC, 4), PutBe(b, 8, 90, 4); },
         [](auto s, int64_t at) { TMdSuperblock090 o; return DecodeMdSuperblock090(s, at, o) && o.BigEndian; }},
        {"Adaptec anchor", 0x44, [](TBytes& b) { PutBe(b, 0, 0x37FC4D1E, 4); },
         [](auto s, int64_t at) { TAdaptecAnchor o; return DecodeAdaptecAnchor(s, at, o); }},
        {"Adaptec area", 0x80, [](TBytes& b) { PutBe(b, 0, 0x900765C4, 4); },
         [](auto s, int64_t at) { TAdaptecConfig o; return DecodeAdaptecConfig(s, at, o); }},
        {"Apple header", 0x98, [](TBytes& b) { PutText(b, 0, "AppleRAIDHeader"); },
         [](auto s, int64_t at) { TAppleHeaderFields o; return DecodeAppleHeaderFields(s, at, o); }},
        {"DDF anchor", 0xFC, [](TBytes& b) { PutBe(b, 0, 0xDE11DE11, 4); },
         [](auto s, int64_t at) { TDdfHeader o; return DecodeDdfAnchor(s, at, true, o); }},
        {"DDF controller", 0x10, [](TBytes&) {},
         [](auto s, int64_t at) { std::string o; return DecodeDdfControllerVendor(s, at, o); }},
        {"DDF virtual disks", 0x0A, [](TBytes& b) { PutBe(b, 0, 0xDDDDDDDD, 4), PutBe(b, 8, 1, 2); },
         [](auto s, int64_t at) { std::vector<TDdfVirtualDisk> o; return DecodeDdfVirtualDisks(s, at, true, o); }},
        {"DDF record", 0x5B, [](TBytes& b) { PutBe(b, 0, 0xEEEEEEEE, 4); },
         [](auto s, int64_t at) { TDdfConfigRecord o; return DecodeDdfConfigRecord(s, at, true, o); }},
        {"DDF disk data", 0x24, [](TBytes& b) { PutBe(b, 0, 0x33333333, 4); },
         [](auto s, int64_t at) { uint32_t o; return DecodeDdfDiskData(s, at, true, o); }},
        {"DDF vendor log", 0x64, [](TBytes&) {},
         [](auto s, int64_t at) { TDdfVendorLogEntry o; return DecodeDdfVendorLogEntry(s, at, o); }},
        {"HP mark", 0x10, [](TBytes& b) { PutText(b, 8, "HPSA_RIS"); },
         [](auto s, int64_t at) { int32_t o; return DecodeHPMark(s, at, o); }},
        {"HP record", 0x94, [](TBytes& b) { b[8] = 1, b[0x91] = 1; },
         [](auto s, int64_t at) { THPRecord o; return DecodeHPRecord(s, at, o); }},
        {"Intel block size", 0x28, [](TBytes& b) { PutText(b, 0, "Intel Raid ISM Cfg Sig. "); },
         [](auto s, int64_t at) { uint32_t o; return DecodeIntelBlockBytes(s, at, o); }},
        {"Intel block", 0x44, [](TBytes& b) { PutText(b, 0, "Intel Raid ISM Cfg Sig. "), b[0x38] = 1; },
         [](auto s, int64_t at) { TIntelBlock o; return DecodeIntelBlock(s, at, o); }},
        {"LDM private header", 0x14B, [](TBytes& b) { PutText(b, 0, "PRIVHEAD"); },
         [](auto s, int64_t at) { TLdmPrivateHeader o; return DecodeLdmPrivateHeader(s, at, o); }},
        {"LDM table of contents", 0x36, [](TBytes& b) { PutText(b, 0, "TOCBLOCK"), b[0x35] = 1; },
         [](auto s, int64_t at) { return DecodeLdmToc(s, at) == 1; }},
    };
    // The rows share one checker, so a new decoder is covered by adding a row with its exact fixed
    // size; a size off by one would make a correct decoder fail.
    layout_cases::ExpectEachDecodesWholeOnly(cases);
}

TEST(VendorLayout, MdVersion1RoleIsTheEntryOfItsDeviceNumber)
{
    // Eight bytes past the fixed part make room for four roles of two bytes each.
    TBytes b(MD_V1_FIXED_SIZE + 8, 0);
    PutLe(b, 0, MD_MAGIC, 4);
    PutLe(b, 4, 1, 4);
    PutLe(b, 0xA0, 2, 4);                    // device number 2
    PutLe(b, 0xDC, 4, 4);                    // four roles
    // Entry 2 starts 2 * 2 = 4 bytes into the role table.
    PutLe(b, MD_V1_FIXED_SIZE + 4, 7, 2);    // the role of device 2
    TMdSuperblock1 sb;
    ASSERT_TRUE(DecodeMdSuperblock1(b, 0, sb));
    EXPECT_EQ(sb.DevRole, 7);
    // A device number past the table, or an entry past the buffer, is no role.
    PutLe(b, 0xDC, 2, 4);
    // With two roles the table covers devices 0 and 1, so device 2 has no entry although its old
    // bytes are still in the buffer.
    ASSERT_TRUE(DecodeMdSuperblock1(b, 0, sb));
    EXPECT_EQ(sb.DevRole, MD_ROLE_SPARE);
    PutLe(b, 0xDC, 4, 4);
    // The entry takes bytes 4 and 5 of the table. Five bytes of table leave its first byte inside
    // the span and cut off the second, and half an entry must not be read as a role.
    ASSERT_TRUE(DecodeMdSuperblock1(std::span(b).first(MD_V1_FIXED_SIZE + 5), 0, sb));
    EXPECT_EQ(sb.DevRole, MD_ROLE_SPARE);
}
