/*
 * Compares marks and lifts header fields out of raw bytes for the format tests. Each decoder makes
 * sure the bytes it is about to load are there, so the fixed offsets after the check stay inside
 * the buffer. A true result says mainly that the header fits: apart from the PSD mark, values are
 * stored unjudged and the caller decides.
 */
#include "engine/formats/picture/picture_content_layout.h"

#include <cstring>

#include "foundation/uByteReader.h"

bool HasMarkAt(std::span<const uint8_t> b, int64_t offset, const char* mark)
{
    // The length comes from strlen, so a mark cannot contain a zero byte.
    const size_t n = std::strlen(mark);
    return InBounds(b.size(), offset, int64_t(n)) && std::memcmp(b.data() + offset, mark, n) == 0;
}

bool IsJpegStart(std::span<const uint8_t> b)
{
    return InBounds(b.size(), 0, 3) && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}

bool IsTiffStart(std::span<const uint8_t> b)
{
    if (!InBounds(b.size(), 0, 4)) return false;
    // The two letters give the byte order, and the 16-bit number after them, 42 ('*') or 43 ('+'),
    // is stored in that order, which is why the zero byte changes sides.
    return (b[0] == 'I' && b[1] == 'I' && (b[2] == '*' || b[2] == '+') && b[3] == 0) ||
           (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == '*' || b[3] == '+'));
}

bool IsPnmStart(std::span<const uint8_t> b)
{
    return InBounds(b.size(), 0, 3) && b[0] == 'P' && b[1] >= '1' && b[1] <= '6' &&
           (b[2] == ' ' || b[2] == '\t' || b[2] == '\r' || b[2] == '\n' || b[2] == '#');
}

bool DecodeSgiHeader(std::span<const uint8_t> b, TSgiHeader& out)
{
    if (!InBounds(b.size(), 0, SGI_HEADER_SIZE)) return false;
    out.Magic = uint16_t(LoadBe(b, 0x00, 2));
    out.Storage = uint8_t(LoadBe(b, 0x02, 1));
    out.BytesPerChannel = uint8_t(LoadBe(b, 0x03, 1));
    out.Dimension = uint16_t(LoadBe(b, 0x04, 2));
    out.XSize = uint16_t(LoadBe(b, 0x06, 2));
    return true;
}

bool DecodePsdHeader(std::span<const uint8_t> b, TPsdHeader& out)
{
    if (!InBounds(b.size(), 0, PSD_HEADER_SIZE) || !HasMarkAt(b, 0, "8BPS")) return false;
    out.Version = uint16_t(LoadBe(b, 0x04, 2));
    return true;
}

bool DecodeEmfHeader(std::span<const uint8_t> b, TEmfHeader& out)
{
    if (!InBounds(b.size(), 0, EMF_HEADER_SIZE)) return false;
    out.Type = uint32_t(LoadLe(b, 0x00, 4));
    // A missing mark is no failure here; it is stored as false for the caller to test.
    out.Signature = HasMarkAt(b, 0x28, " EMF");
    return true;
}

bool DecodeWmfHeader(std::span<const uint8_t> b, TWmfHeader& out)
{
    if (!InBounds(b.size(), 0, WMF_HEADER_SIZE)) return false;
    // These four bytes overlap Type and HeaderWords. A placeable file starts D7 CD C6 9A, so Type
    // reads 0xCDD7 and HeaderWords 0x9AC6, values the plain header test turns down.
    out.PlaceableKey = InBounds(b.size(), 0, WMF_PLACEABLE_HEADER_SIZE) ? uint32_t(LoadLe(b, 0x00, 4)) : 0;
    out.Type = uint16_t(LoadLe(b, 0x00, 2));
    out.HeaderWords = uint16_t(LoadLe(b, 0x02, 2));
    out.Version = uint16_t(LoadLe(b, 0x04, 2));
    return true;
}

bool DecodeIconDirHeader(std::span<const uint8_t> b, TIconDirHeader& out)
{
    if (!InBounds(b.size(), 0, ICON_DIR_HEADER_SIZE)) return false;
    out.Reserved = uint16_t(LoadLe(b, 0x00, 2));
    out.Type = uint16_t(LoadLe(b, 0x02, 2));
    out.Count = uint16_t(LoadLe(b, 0x04, 2));
    return true;
}

bool DecodeBmpHeaders(std::span<const uint8_t> b, TBmpHeaders& out)
{
    if (!InBounds(b.size(), 0, BMP_HEADERS_SIZE)) return false;
    out.Signature = HasMarkAt(b, 0x00, "BM");
    out.InfoSize = uint32_t(LoadLe(b, 0x0E, 4));
    return true;
}

bool DecodeDibHeader(std::span<const uint8_t> b, TDibHeader& out)
{
    if (!InBounds(b.size(), 0, DIB_CORE_HEADER_SIZE)) return false;
    out = TDibHeader();
    out.InfoSize = uint32_t(LoadLe(b, 0x00, 4));
    // A core header is complete at 12 bytes, so it is handled before the 40-byte check, which
    // could turn away a very small core bitmap.
    if (out.InfoSize == DIB_CORE_HEADER_SIZE) {
        out.Width = int64_t(LoadLe(b, 0x04, 2));
        out.Height = int64_t(LoadLe(b, 0x06, 2));
        out.Planes = uint16_t(LoadLe(b, 0x08, 2));
        out.BitCount = uint16_t(LoadLe(b, 0x0A, 2));
        return true;
    }
    if (!InBounds(b.size(), 0, DIB_INFO_HEADER_SIZE)) return false;
    out.Width = int32_t(uint32_t(LoadLe(b, 0x04, 4)));
    // Going through 32 bits restores the sign: 0xFFFFFF9C becomes -100 instead of 4294967196.
    out.Height = int32_t(uint32_t(LoadLe(b, 0x08, 4)));
    out.Planes = uint16_t(LoadLe(b, 0x0C, 2));
    out.BitCount = uint16_t(LoadLe(b, 0x0E, 2));
    out.Compression = uint32_t(LoadLe(b, 0x10, 4));
    out.ColorsUsed = uint32_t(LoadLe(b, 0x20, 4));
    return true;
}
