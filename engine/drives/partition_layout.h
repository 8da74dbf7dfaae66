// Partition table structures, one decoder each: the MBR's (and an extended
// boot record's) four entries, the GPT header and its entries, and the Apple
// partition map's driver descriptor and entries.
//
// A decoder takes a buffer and the structure's offset in it, checks that the
// structure lies inside the buffer (and, where it has one, that its
// signature is there) and fills named fields with explicit loads; False: it
// does not fit or is not there. Values are as on disk: whether they are sound
// is for the caller.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "engine/drives/e_uDrives.h"

// --- MBR and extended boot records (little-endian) -------------------------------------------

constexpr int64_t MBR_ENTRIES_OFFSET = 0x1BE;
constexpr int64_t MBR_ENTRY_SIZE = 16;
constexpr int MBR_ENTRY_COUNT = 4;

// Entry `index` (0..3) of the table in `sector`:
// 0x00 boot indicator, 0x01 starting head, 0x02 starting cylinder and sector,
// 0x04 type, 0x05 ending head, 0x06 ending cylinder and sector, 0x08 first
// sector (relative), 0x0C sector count.
bool DecodeMbrEntry(std::span<const uint8_t> sector, int index, TMBRStructure& out);

// --- GUID partition table (little-endian) ---------------------------------------------------------

constexpr int64_t GPT_HEADER_MIN_SIZE = 92;
constexpr int64_t GPT_HEADER_CRC_OFFSET = 0x10;
constexpr int64_t GPT_ENTRY_MIN_SIZE = 128;

// "EFI PART" at offset.
bool HasGptSignature(std::span<const uint8_t> buf, int64_t offset);

struct TGptHeader {
    uint32_t HeaderSize = 0;     // 0x0C: bytes the header's CRC covers
    uint32_t HeaderCrc = 0;      // 0x10
    uint64_t MyLBA = 0;          // 0x18: where the header says it lies
    uint64_t LastUsableLBA = 0;  // 0x30
    uint64_t EntriesLBA = 0;     // 0x48
    uint32_t EntryCount = 0;     // 0x50
    uint32_t EntrySize = 0;      // 0x54
    uint32_t EntriesCrc = 0;     // 0x58
};
// The signature at 0x00 and GPT_HEADER_MIN_SIZE bytes.
bool DecodeGptHeader(std::span<const uint8_t> buf, int64_t offset, TGptHeader& out);

// One entry: type GUID 0x00, partition GUID 0x10, first LBA 0x20, last LBA
// 0x28, attributes 0x30, name 0x38 (72 bytes of UTF-16).
bool DecodeGptEntry(std::span<const uint8_t> buf, int64_t offset, TGPTRecord& out);

// --- Apple partition map (big-endian) ----------------------------------------------------------------

// Block 0: "ER" at 0x00, the block size at 0x02.
bool DecodeApmDriverDescriptor(std::span<const uint8_t> buf, int64_t offset, uint16_t& blockSize);

constexpr int64_t APM_ENTRY_SIZE = 0x50;  // the fields read

struct TApmEntry {
    bool HasSignature = false;  // "PM" at 0x00
    uint32_t MapEntries = 0;    // 0x04: entries of the whole map
    uint32_t StartBlock = 0;    // 0x08
    uint32_t BlockCount = 0;    // 0x0C
    std::string Type;           // 0x30: 32 bytes up to the first NUL
};
// Decodes an entry whether or not its signature is there.
bool DecodeApmEntry(std::span<const uint8_t> buf, int64_t offset, TApmEntry& out);
