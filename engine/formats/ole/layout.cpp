/*
 * Decodes the fixed structures of an OLE compound file, its header and its directory entries, from
 * little-endian bytes into plain structs. Lengths are checked before any field is loaded, and on
 * false the output is left untouched. The values are passed on as stored, so sector numbers,
 * shifts and counts still have to be checked by whoever follows them.
 */
#include "engine/formats/ole/layout.h"

#include <algorithm>
#include <cstring>

#include "foundation/uByteReader.h"
#include "foundation/uUnicode.h"

bool IsOleFile(std::span<const uint8_t> data)
{
    return data.size() >= sizeof(OLE_SIGNATURE) && std::memcmp(data.data(), OLE_SIGNATURE, sizeof(OLE_SIGNATURE)) == 0;
}

bool DecodeOleHeader(std::span<const uint8_t> buf, TOleHeader& out)
{
    if (!InBounds(buf.size(), 0, OLE_HEADER_SIZE) || !IsOleFile(buf)) return false;
    out.MinorVersion = static_cast<uint16_t>(LoadLe(buf, 0x18, 2));
    out.MajorVersion = static_cast<uint16_t>(LoadLe(buf, 0x1A, 2));
    out.ByteOrder = static_cast<uint16_t>(LoadLe(buf, 0x1C, 2));
    out.SectorShift = static_cast<uint16_t>(LoadLe(buf, 0x1E, 2));
    out.MiniSectorShift = static_cast<uint16_t>(LoadLe(buf, 0x20, 2));
    out.DirectorySectors = static_cast<uint32_t>(LoadLe(buf, 0x28, 4));
    out.FatSectors = static_cast<uint32_t>(LoadLe(buf, 0x2C, 4));
    out.FirstDirectorySector = static_cast<uint32_t>(LoadLe(buf, 0x30, 4));
    out.MiniStreamCutoff = static_cast<uint32_t>(LoadLe(buf, 0x38, 4));
    out.FirstMiniFatSector = static_cast<uint32_t>(LoadLe(buf, 0x3C, 4));
    out.MiniFatSectors = static_cast<uint32_t>(LoadLe(buf, 0x40, 4));
    out.FirstDifatSector = static_cast<uint32_t>(LoadLe(buf, 0x44, 4));
    out.DifatSectors = static_cast<uint32_t>(LoadLe(buf, 0x48, 4));
    // The first 109 FAT sector numbers sit in the header itself: the last is at 0x4C + 4 * 108 =
    // 0x1FC and ends at byte 512.
    for (int i = 0; i < 109; ++i) out.Difat[i] = static_cast<uint32_t>(LoadLe(buf, 0x4C + 4 * i, 4));
    return true;
}

bool DecodeOleEntry(std::span<const uint8_t> buf, int64_t offset, uint16_t majorVersion, TOleEntry& out)
{
    if (!InBounds(buf.size(), offset, OLE_ENTRY_SIZE)) return false;
    // The name field holds 64 bytes, so a larger stored length is capped. "Root Entry" is stored
    // as 22 bytes and yields 20; lengths 0 and 1 give an empty name, and an odd length is rounded
    // down to whole UTF-16 units.
    const int64_t nameBytes = std::min<int64_t>(64, static_cast<int64_t>(LoadLe(buf, offset + 0x40, 2)));
    // The name's length counts its terminating zero.
    const int64_t used = nameBytes >= 2 ? (nameBytes - 2) & ~int64_t(1) : 0;
    out.Name = Utf16LEBytesToUtf8(buf.subspan(static_cast<size_t>(offset), static_cast<size_t>(used)));
    out.Type = static_cast<uint8_t>(LoadLe(buf, offset + 0x42, 1));
    out.Left = static_cast<uint32_t>(LoadLe(buf, offset + 0x44, 4));
    out.Right = static_cast<uint32_t>(LoadLe(buf, offset + 0x48, 4));
    out.Child = static_cast<uint32_t>(LoadLe(buf, offset + 0x4C, 4));
    out.StartSector = static_cast<uint32_t>(LoadLe(buf, offset + 0x74, 4));
    // Below major version 4 only the low four bytes count as the size; the upper four are ignored.
    out.Size = majorVersion >= 4 ? LoadLe(buf, offset + 0x78, 8) : LoadLe(buf, offset + 0x78, 4);
    return true;
}
