/*
 * Turns the raw bytes of BIFF8 records into plain fields and keeps no state between calls. The two
 * header functions work on the whole stream, while the other decoders take a span over one
 * record's data, so their offsets count from after the 4-byte header. A decoder tests the span's
 * length before its first load and reports a short record by its result. DecodeBiffString tests
 * twice, because the room its characters need is known only after the count and flags are read.
 */
#include "engine/formats/sheet/biff8_layout.h"

#include <algorithm>
#include <cstring>

#include "foundation/uByteReader.h"
#include "foundation/uUnicode.h"

namespace {

// Has no bounds check of its own: the functions here run InBounds over the field first, and a new
// caller has to do the same.
uint16_t U16At(std::span<const uint8_t> d, int64_t at) { return static_cast<uint16_t>(LoadLe(d, at, 2)); }

}  // namespace

bool DecodeBiffRecordHeader(std::span<const uint8_t> stream, int64_t offset, uint16_t& type, uint16_t& length)
{
    if (offset < 0 || !InBounds(stream.size(), offset, BIFF_RECORD_HEADER_SIZE)) return false;
    type = U16At(stream, offset + 0x00);
    length = U16At(stream, offset + 0x02);
    return true;
}

bool DecodeBiffRecord(std::span<const uint8_t> stream, int64_t offset, TBiffRecord& out)
{
    if (!DecodeBiffRecordHeader(stream, offset, out.Type, out.Length)) return false;
    out.Data = offset + BIFF_RECORD_HEADER_SIZE;
    // Type, Length and Data are already filled when this is false, so the result has to be checked
    // before Data is used. A length of 8225 is refused even if the stream holds that many bytes.
    return out.Length <= BIFF_MAX_RECORD && InBounds(stream.size(), out.Data, out.Length);
}

bool DecodeBiffBof(std::span<const uint8_t> data, TBiffBof& out)
{
    if (!InBounds(data.size(), 0, 4)) return false;
    out.Version = U16At(data, 0x00);
    out.Kind = U16At(data, 0x02);
    return true;
}

bool DecodeBiffBoundSheet(std::span<const uint8_t> data, TBiffBoundSheet& out)
{
    // Eight bytes are the six fixed ones plus the name's length and flags bytes, the least an
    // empty name takes.
    if (!InBounds(data.size(), 0, 8)) return false;
    out.StreamPos = static_cast<uint32_t>(LoadLe(data, 0x00, 4));
    out.Visibility = static_cast<uint8_t>(LoadLe(data, 0x04, 1));
    out.Kind = static_cast<uint8_t>(LoadLe(data, 0x05, 1));
    return DecodeBiffString(data, 0x06, 1, out.Name);
}

bool DecodeBiffString(std::span<const uint8_t> d, int64_t at, int lengthBytes, std::string& out)
{
    if (!InBounds(d.size(), at, lengthBytes + 1)) return false;
    const uint32_t cch = static_cast<uint32_t>(LoadLe(d, at, lengthBytes));
    const uint8_t flags = static_cast<uint8_t>(LoadLe(d, at + lengthBytes, 1));
    int64_t p = at + lengthBytes + 1;
    // The optional counts sit between the flags and the characters, so they move the start. With
    // at = 6, two length bytes, 3 characters and flags 0x09, the characters start at 6 + 3 + 2 =
    // 11 and take 6 bytes.
    if (flags & 0x08) p += 2;  // rich runs count
    if (flags & 0x04) p += 4;  // phonetic size
    const bool wide = flags & 0x01;
    const int64_t bytes = int64_t(cch) * (wide ? 2 : 1);
    // The whole declared text has to fit, even the part beyond BIFF_MAX_CELL_TEXT that the loop
    // below drops.
    if (!InBounds(d.size(), p, bytes)) return false;
    std::u16string chars;
    chars.reserve(std::min<size_t>(cch, BIFF_MAX_CELL_TEXT));
    for (int64_t i = 0; i < int64_t(cch) && chars.size() < BIFF_MAX_CELL_TEXT; ++i)
        chars.push_back(static_cast<char16_t>(wide ? LoadLe(d, p + 2 * i, 2) : LoadLe(d, p + i, 1)));
    // The cut counts UTF-16 units and can part a surrogate pair, so the cleaning comes last.
    out = SanitizeUtf8(Utf16ToUtf8(chars));
    return true;
}

bool DecodeBiffCell(std::span<const uint8_t> d, TBiffCell& out)
{
    // Cleared first, so a short record leaves zeros and not the position of the cell decoded
    // before.
    out = TBiffCell();
    if (!InBounds(d.size(), 0, BIFF_CELL_SIZE)) return false;
    out.Row = U16At(d, 0x00);
    out.Col = U16At(d, 0x02);
    out.Xf = U16At(d, 0x04);
    return true;
}

bool DecodeBiffLabelSst(std::span<const uint8_t> d, uint32_t& index)
{
    if (!InBounds(d.size(), 0, 10)) return false;
    index = static_cast<uint32_t>(LoadLe(d, 0x06, 4));
    return true;
}

bool DecodeBiffNumber(std::span<const uint8_t> d, double& value)
{
    if (!InBounds(d.size(), 0, 14)) return false;
    const uint64_t bits = LoadLe(d, 0x06, 8);
    std::memcpy(&value, &bits, sizeof value);
    return true;
}

bool DecodeBiffRk(std::span<const uint8_t> d, uint32_t& rk)
{
    if (!InBounds(d.size(), 0, 10)) return false;
    rk = static_cast<uint32_t>(LoadLe(d, 0x06, 4));
    return true;
}

int64_t BiffMulRkCount(std::span<const uint8_t> d)
{
    // With 18 bytes the result is (18 - 6) / 6 = 2 pairs; with 20 it is still 2, as the division
    // drops a partial pair.
    if (!InBounds(d.size(), 0, BIFF_MULRK_MIN_SIZE)) return 0;
    // The row and first column before the pairs, the last column after them.
    return (int64_t(d.size()) - 6) / 6;
}

bool DecodeBiffMulRkEntry(std::span<const uint8_t> d, int64_t index, uint16_t& xf, uint32_t& rk)
{
    // Only the pair's own bytes are tested, not the last column behind them, so index has to stay
    // below BiffMulRkCount. In a 12-byte record index 0 reads bytes 4 to 9, and index 1 would need
    // 16 bytes and is refused.
    const int64_t at = 0x04 + 6 * index;
    if (index < 0 || !InBounds(d.size(), at, 6)) return false;
    xf = U16At(d, at);
    rk = static_cast<uint32_t>(LoadLe(d, at + 2, 4));
    return true;
}

bool DecodeBiffFormulaResult(std::span<const uint8_t> d, TBiffFormulaResult& out)
{
    if (!InBounds(d.size(), 0, BIFF_FORMULA_MIN_SIZE)) return false;
    // The same eight bytes are read both as a double and as a tagged value. Marker is the top 16
    // bits of Number, where FFFF would make the double a NaN, so IsNumber decides which reading
    // counts.
    const uint64_t bits = LoadLe(d, 0x06, 8);
    std::memcpy(&out.Number, &bits, sizeof out.Number);
    out.Kind = static_cast<uint8_t>(LoadLe(d, 0x06, 1));
    out.Value = static_cast<uint8_t>(LoadLe(d, 0x08, 1));
    out.Marker = U16At(d, 0x0C);
    return true;
}

bool DecodeBiffBoolErr(std::span<const uint8_t> d, TBiffBoolErr& out)
{
    if (!InBounds(d.size(), 0, 8)) return false;
    out.Value = static_cast<uint8_t>(LoadLe(d, 0x06, 1));
    out.IsError = static_cast<uint8_t>(LoadLe(d, 0x07, 1));
    return true;
}

bool DecodeBiffDateMode(std::span<const uint8_t> d, uint16_t& mode)
{
    if (!InBounds(d.size(), 0, 2)) return false;
    mode = U16At(d, 0x00);
    return true;
}

bool DecodeBiffActiveTab(std::span<const uint8_t> d, uint16_t& tab)
{
    if (!InBounds(d.size(), 0, 12)) return false;
    tab = U16At(d, 0x0A);
    return true;
}

bool DecodeBiffFormatId(std::span<const uint8_t> d, uint16_t& id)
{
    if (!InBounds(d.size(), 0, 2)) return false;
    id = U16At(d, 0x00);
    return true;
}

uint16_t DecodeBiffXfFormat(std::span<const uint8_t> d)
{
    // A short record and one that names format 0 give the same result, so the caller cannot tell
    // them apart.
    return InBounds(d.size(), 0, 4) ? U16At(d, 0x02) : 0;
}

bool DecodeBiffFilePassType(std::span<const uint8_t> d, uint16_t& type)
{
    if (!InBounds(d.size(), 0, 2)) return false;
    type = U16At(d, 0x00);
    return true;
}
