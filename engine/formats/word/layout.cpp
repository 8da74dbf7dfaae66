/*
 * Turns raw bytes of Word 97-2003 streams into named fields. The file information block yields the
 * place of the piece table in the table stream, and the bytes found there go to the piece decoder.
 * For a property set the header gives the section's offset, the size read there bounds the
 * section, and the section decoder lists its pairs.
 */
#include "engine/formats/word/layout.h"

#include "foundation/uByteReader.h"

namespace {

// Checks nothing itself: the caller must have made sure that the 18 bytes up to the end of KeySize
// are there.
void DecodeFibBase(std::span<const uint8_t> buf, TWordFib& out)
{
    out.Ident = static_cast<uint16_t>(LoadLe(buf, 0x00, 2));
    out.Version = static_cast<uint16_t>(LoadLe(buf, 0x02, 2));
    out.Flags = static_cast<uint16_t>(LoadLe(buf, 0x0A, 2));
    out.KeySize = static_cast<uint32_t>(LoadLe(buf, 0x0E, 4));
}

}  // namespace

bool DecodeWordFibClear(std::span<const uint8_t> buf, TWordFib& out)
{
    if (!InBounds(buf.size(), 0, WORD_FIB_CLEAR_SIZE)) return false;
    DecodeFibBase(buf, out);
    return true;
}

bool DecodeWordFib(std::span<const uint8_t> buf, TWordFib& out)
{
    if (!InBounds(buf.size(), 0, WORD_FIB_BASE_SIZE + 2)) return false;
    DecodeFibBase(buf, out);
    // Three arrays of counted size follow the base: 16-bit, 32-bit, then offset and length pairs.
    int64_t at = WORD_FIB_BASE_SIZE;
    const int64_t csw = static_cast<int64_t>(LoadLe(buf, at, 2));
    // With counts of 14 and 22 the second count is at 32 + 2 + 28 = 62, the third at 64 + 88 =
    // 152, and pair 33 at 154 + 264 = 418.
    at += 2 + csw * 2;
    if (!InBounds(buf.size(), at, 2)) return false;
    const int64_t cslw = static_cast<int64_t>(LoadLe(buf, at, 2));
    const int64_t rgLw = at + 2;
    at = rgLw + cslw * 4;
    if (!InBounds(buf.size(), at, 2) || cslw < 4) return false;
    out.CcpText = static_cast<int32_t>(LoadLeSigned(buf, rgLw + 3 * 4, 4));
    const int64_t pairs = static_cast<int64_t>(LoadLe(buf, at, 2));
    const int64_t rgFcLcb = at + 2;
    // Pairs past 33 are not needed, so only the first 34 must fit. On failure out already holds
    // the base fields and CcpText.
    if (pairs < 34 || !InBounds(buf.size(), rgFcLcb, 34 * 8)) return false;
    out.FcClx = static_cast<uint32_t>(LoadLe(buf, rgFcLcb + 33 * 8, 4));
    out.LcbClx = static_cast<uint32_t>(LoadLe(buf, rgFcLcb + 33 * 8 + 4, 4));
    return true;
}

bool DecodeWordPieces(std::span<const uint8_t> clx, std::vector<TWordPiece>& out)
{
    out.clear();
    int64_t at = 0;
    const int64_t size = static_cast<int64_t>(clx.size());
    // Property modifiers (0x01, a 16-bit length) come first, then the piece table (0x02).
    while (at < size && clx[size_t(at)] == 0x01) {
        if (!InBounds(clx.size(), at + 1, 2)) return false;
        // A modifier length that runs past the end stops the loop and is refused by the check
        // after it.
        at += 3 + static_cast<int64_t>(LoadLe(clx, at + 1, 2));
    }
    if (at >= size || clx[size_t(at)] != 0x02 || !InBounds(clx.size(), at + 1, 4)) return false;
    const int64_t lcb = static_cast<int64_t>(LoadLe(clx, at + 1, 4));
    const int64_t plc = at + 5;
    if (!InBounds(clx.size(), plc, lcb) || lcb < 4 + 4 + 8) return false;
    // n + 1 character positions, then n descriptors of 8 bytes.
    const int64_t n = (lcb - 4) / 12;
    // A piece takes 4 + 8 bytes beside the one extra position: 28 bytes are two pieces, 30 are
    // refused.
    if (n * 12 + 4 != lcb) return false;
    out.reserve(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        TWordPiece p;
        p.CpStart = static_cast<uint32_t>(LoadLe(clx, plc + 4 * i, 4));
        p.CpEnd = static_cast<uint32_t>(LoadLe(clx, plc + 4 * (i + 1), 4));
        // The offset sits 2 bytes into the descriptor, so for n = 2 and i = 1 it is read at plc +
        // 12 + 8 + 2.
        const uint32_t fc = static_cast<uint32_t>(LoadLe(clx, plc + 4 * (n + 1) + 8 * i + 2, 4));
        p.Compressed = fc & 0x40000000;
        // 0x40000800 means 8-bit text at byte 0x400: the flag is cleared and the offset halved.
        p.Fc = p.Compressed ? (fc & ~0x40000000u) / 2 : fc;
        if (p.CpEnd < p.CpStart) return false;
        out.push_back(p);
    }
    return true;
}

bool DecodeOlePropertySetHeader(std::span<const uint8_t> buf, TOlePropertySetHeader& out)
{
    if (!InBounds(buf.size(), 0, OLE_PROPERTY_SET_HEADER_SIZE)) return false;
    out.ByteOrder = static_cast<uint16_t>(LoadLe(buf, 0x00, 2));
    out.SectionCount = static_cast<uint32_t>(LoadLe(buf, 0x18, 4));
    out.FirstSectionOffset = static_cast<uint32_t>(LoadLe(buf, 0x2C, 4));
    return true;
}

bool DecodeOlePropertySectionSize(std::span<const uint8_t> buf, int64_t offset, uint32_t& size)
{
    // The count follows the size: both must be there.
    if (!InBounds(buf.size(), offset, 8)) return false;
    size = static_cast<uint32_t>(LoadLe(buf, offset, 4));
    return true;
}

bool DecodeOlePropertySection(std::span<const uint8_t> section, TOlePropertySection& out)
{
    out.Ids.clear();
    out.Size = static_cast<uint32_t>(LoadLe(section, 0x00, 4));
    out.Count = 0;
    // A section cut before its count lists nothing.
    if (!InBounds(section.size(), 0, 8)) return true;
    out.Count = static_cast<uint32_t>(LoadLe(section, 0x04, 4));
    // Dividing the room instead of multiplying the count cannot overflow; a section of 24 bytes
    // holds two pairs at most.
    if (out.Count > (section.size() - 8) / 8) return false;
    for (int64_t i = 0, at = 0x08; i < int64_t(out.Count); ++i, at += 8)
        out.Ids.emplace_back(static_cast<uint32_t>(LoadLe(section, at, 4)), static_cast<uint32_t>(LoadLe(section, at + 4, 4)));
    return true;
}
