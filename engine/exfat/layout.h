// exFAT on-disk structures, one decoder each.
//
// A decoder takes a buffer and the structure's offset in it, checks that the
// structure lies inside the buffer, and fills a struct of named fields with
// explicit little-endian loads; it returns False, and the struct is not to be
// used, when the structure does not fit. Values are as on disk: whether they
// are sound is for the caller to judge.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// --- Boot sector ---------------------------------------------------------------

constexpr int64_t EXFAT_BOOT_SECTOR_SIZE = 512;
// Sectors of a boot region: eleven summed, the twelfth repeating the sum.
constexpr int64_t EXFAT_BOOT_SUMMED_SECTORS = 11;
constexpr int64_t EXFAT_BOOT_REGION_SECTORS = 12;

struct TexFATBootSector {
    int64_t VolumeLength = 0;           // 0x48, sectors
    int64_t FatOffset = 0;              // 0x50
    int64_t FatLength = 0;              // 0x54
    int64_t ClusterHeapOffset = 0;      // 0x58
    int64_t ClusterCount = 0;           // 0x5C
    int64_t RootCluster = 0;            // 0x60
    int64_t BytesPerSectorShift = 0;    // 0x6C
    int64_t SectorsPerClusterShift = 0; // 0x6D
    int64_t NumberOfFats = 0;           // 0x6E
    int64_t PercentInUse = 0;           // 0x70: 0xFF when not known
};
bool DecodeExFATBootSector(std::span<const uint8_t> buf, int64_t at, TexFATBootSector& result);
// The jump "EB 76 90", the zeroed FAT fields 0x0B-0x3F, the end signature
// 55 AA, a volume length, a table offset and length and a sector shift of 9
// or more.
bool ExFATBootSignatureHolds(std::span<const uint8_t> buf, int64_t at);
// The boot region's checksum over its first eleven sectors of bytesPerSector.
uint32_t ExFATBootChecksum(std::span<const uint8_t> region, int64_t bytesPerSector);
// The sum a region's twelfth sector holds: its first word (every word repeats it).
uint32_t ExFATChecksumSectorValue(std::span<const uint8_t> sector);

// --- Allocation table --------------------------------------------------------------

constexpr int64_t EXFAT_FAT_ENTRY_SIZE = 4;
constexpr uint32_t EXFAT_FAT_MEDIA = 0xFFFFFFF8;  // entry 0
constexpr uint32_t EXFAT_FAT_END = 0xFFFFFFFF;    // entry 1, and every chain's end
constexpr uint32_t EXFAT_FAT_BAD = 0xFFFFFFF7;
// Entry `index` of a table piece that starts at buf[0]; 0 past its end.
uint32_t ExFATFatEntry(std::span<const uint8_t> buf, int64_t index);
// The first two entries of a table at buf[at]: the media mark and the end mark.
bool ExFATFatHeadHolds(std::span<const uint8_t> buf, int64_t at);

// --- Directory entries ----------------------------------------------------------------

constexpr int64_t EXFAT_ENTRY_SIZE = 32;
constexpr uint8_t EXFAT_ENTRY_IN_USE = 0x80;
// Entry types without the in-use bit.
constexpr uint8_t EXFAT_TYPE_FILE = 0x05;
constexpr uint8_t EXFAT_TYPE_STREAM = 0x40;
constexpr uint8_t EXFAT_TYPE_NAME = 0x41;
// Critical primary entries of the root, in use.
constexpr uint8_t EXFAT_ENTRY_BITMAP = 0x81;
constexpr uint8_t EXFAT_ENTRY_UPCASE = 0x82;
constexpr uint8_t EXFAT_ENTRY_LABEL = 0x83;
constexpr uint8_t EXFAT_ENTRY_GUID = 0xA0;
constexpr uint16_t EXFAT_ATTR_READ_ONLY = 0x01;
constexpr uint16_t EXFAT_ATTR_HIDDEN = 0x02;
constexpr uint16_t EXFAT_ATTR_SYSTEM = 0x04;
constexpr uint16_t EXFAT_ATTR_FOLDER = 0x10;
constexpr uint16_t EXFAT_ATTR_ARCHIVE = 0x20;
constexpr uint8_t EXFAT_STREAM_NO_FAT_CHAIN = 0x02;
constexpr int EXFAT_NAME_CHARS_PER_ENTRY = 15;
constexpr int EXFAT_LABEL_MAX_CHARS = 11;

// An entry's type byte without the in-use bit.
inline uint8_t ExFATEntryKind(uint8_t type) { return type & 0x7F; }
inline bool ExFATEntryInUse(uint8_t type) { return (type & EXFAT_ENTRY_IN_USE) != 0; }

struct TexFATFileEntry {  // type 0x85 / 0x05
    uint8_t Type = 0;                                 // 0x00
    uint8_t SecondaryCount = 0;                       // 0x01
    uint16_t SetChecksum = 0;                         // 0x02
    uint16_t Attributes = 0;                          // 0x04
    uint32_t Created = 0, Modified = 0, Accessed = 0; // 0x08, 0x0C, 0x10
    uint8_t Created10ms = 0, Modified10ms = 0;        // 0x14, 0x15
    uint8_t CreatedUtc = 0, ModifiedUtc = 0, AccessedUtc = 0;  // 0x16-0x18
};
struct TexFATStreamEntry {  // type 0xC0 / 0x40
    uint8_t Flags = 0;         // 0x01: bit 1, no FAT chain
    uint8_t NameLength = 0;    // 0x03
    uint32_t FirstCluster = 0; // 0x14
    int64_t DataLength = 0;    // 0x18
    bool NoFatChain() const { return (Flags & EXFAT_STREAM_NO_FAT_CHAIN) != 0; }
};
struct TexFATNameEntry {  // type 0xC1 / 0x41
    char16_t Chars[EXFAT_NAME_CHARS_PER_ENTRY] = {};  // 0x02
};
// The allocation bitmap (0x81) and the up-case table (0x82).
struct TexFATTableEntry {
    uint8_t Flags = 0;         // 0x01: bitmap: bit 0, the second bitmap
    uint32_t Checksum = 0;     // 0x04: up-case table only
    uint32_t FirstCluster = 0; // 0x14
    int64_t DataLength = 0;    // 0x18
};
struct TexFATLabelEntry {  // type 0x83
    uint8_t CharacterCount = 0;        // 0x01, at most 11 taken
    std::u16string Label;              // 0x02
};
bool DecodeExFATFileEntry(std::span<const uint8_t> buf, int64_t at, TexFATFileEntry& result);
bool DecodeExFATStreamEntry(std::span<const uint8_t> buf, int64_t at, TexFATStreamEntry& result);
bool DecodeExFATNameEntry(std::span<const uint8_t> buf, int64_t at, TexFATNameEntry& result);
bool DecodeExFATTableEntry(std::span<const uint8_t> buf, int64_t at, TexFATTableEntry& result);
bool DecodeExFATLabelEntry(std::span<const uint8_t> buf, int64_t at, TexFATLabelEntry& result);
// The checksum of an entry set of `bytes` (the file entry first).
uint16_t ExFATSetChecksum(std::span<const uint8_t> bytes);
