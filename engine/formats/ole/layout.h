// Compound-file structures, one decoder each: the header and a directory
// entry. A decoder checks that the structure lies inside the buffer once and
// fills named fields with little-endian loads; values are as stored.
#pragma once

#include <cstdint>
#include <span>
#include <string>

constexpr uint8_t OLE_SIGNATURE[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr int64_t OLE_HEADER_SIZE = 512;
constexpr uint32_t OLE_FREE = 0xFFFFFFFF, OLE_END_OF_CHAIN = 0xFFFFFFFE, OLE_FAT_SECTOR = 0xFFFFFFFD,
                   OLE_DIFAT_SECTOR = 0xFFFFFFFC, OLE_NO_STREAM = 0xFFFFFFFF;
constexpr uint8_t OLE_TYPE_STORAGE = 1, OLE_TYPE_STREAM = 2, OLE_TYPE_ROOT = 5;
constexpr int64_t OLE_ENTRY_SIZE = 128;

// Whether the bytes start with the compound-file signature.
bool IsOleFile(std::span<const uint8_t> data);

struct TOleHeader {
    uint16_t MinorVersion = 0;        // 0x18
    uint16_t MajorVersion = 0;        // 0x1A: 3 (512-byte sectors) or 4 (4096)
    uint16_t ByteOrder = 0;           // 0x1C: FFFE
    uint16_t SectorShift = 0;         // 0x1E: 9 or 12
    uint16_t MiniSectorShift = 0;     // 0x20: 6
    uint32_t DirectorySectors = 0;    // 0x28 (version 4 only)
    uint32_t FatSectors = 0;          // 0x2C
    uint32_t FirstDirectorySector = 0;// 0x30
    uint32_t MiniStreamCutoff = 0;    // 0x38: 4096
    uint32_t FirstMiniFatSector = 0;  // 0x3C
    uint32_t MiniFatSectors = 0;      // 0x40
    uint32_t FirstDifatSector = 0;    // 0x44
    uint32_t DifatSectors = 0;        // 0x48
    uint32_t Difat[109] = {};         // 0x4C
};
bool DecodeOleHeader(std::span<const uint8_t> buf, TOleHeader& out);

struct TOleEntry {
    std::string Name;        // UTF-8
    uint8_t Type = 0;        // 0x42
    uint32_t Left = OLE_NO_STREAM, Right = OLE_NO_STREAM, Child = OLE_NO_STREAM;  // 0x44, 0x48, 0x4C
    uint32_t StartSector = 0;  // 0x74
    uint64_t Size = 0;         // 0x78 (the high half only counts in version 4)
};
bool DecodeOleEntry(std::span<const uint8_t> buf, int64_t offset, uint16_t majorVersion, TOleEntry& out);
