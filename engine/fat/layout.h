// FAT12/16/32 on-disk structures, one decoder each.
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

// --- Boot sector -------------------------------------------------------------

constexpr int64_t FAT_BOOT_SECTOR_SIZE = 512;
// FAT32 keeps its backup boot sector here unless the boot sector names another place.
constexpr int64_t FAT_BACKUP_BOOT_SECTOR = 6;

struct TFATBootSector {
    int64_t BytesPerSector = 0;     // 0x0B
    int64_t SectorsPerCluster = 0;  // 0x0D
    int64_t ReservedSectors = 0;    // 0x0E
    int64_t FATCount = 0;           // 0x10
    int64_t RootEntries = 0;        // 0x11
    int64_t TotalSectors16 = 0;     // 0x13
    uint8_t Media = 0;              // 0x15: also the low byte of table entry 0
    int64_t SectorsPerFAT16 = 0;    // 0x16: 0 on FAT32
    int64_t TotalSectors32 = 0;     // 0x20
    int64_t SectorsPerFAT32 = 0;    // 0x24
    int64_t ExtFlags = 0;           // 0x28 (FAT32): bit 7, one table copy in use, bits 0-3 which
    int64_t RootCluster = 0;        // 0x2C
    int64_t BackupBootSector = 0;   // 0x32 (FAT32)
    bool NamedFAT32 = false;        // 0x52: the type text "FAT32   "
    uint16_t Signature = 0;         // 0x1FE: 0xAA55
    std::string Label;  // 0x2B (FAT12/16) or 0x47 (FAT32): the label field, trimmed

    // FAT12/16 keep their root in a fixed area: without one, a 16-bit FAT
    // size in a boot sector that names itself FAT32 is damage to that field.
    bool IsFAT32() const { return SectorsPerFAT16 == 0 || (RootEntries == 0 && SectorsPerFAT32 > 0 && NamedFAT32); }
    // The one copy of the table a FAT32 volume keeps up to date; -1 when every copy is.
    int64_t ActiveTable() const { return IsFAT32() && (ExtFlags & 0x80) ? ExtFlags & 0x0F : -1; }
};
// Decodes the boot sector at buf[at]; False when it is not there whole.
bool DecodeFATBootSector(std::span<const uint8_t> buf, int64_t at, TFATBootSector& result);
// The end signature, a power-of-two sector size from 512, and a cluster of
// one sector or an even count.
bool FATBootSignatureHolds(std::span<const uint8_t> buf, int64_t at);

// --- Allocation table ------------------------------------------------------------

// Entry i of a table of `bits` (12, 16 or 32) per entry whose first byte is
// bytes[0]; FAT32's top four bits are dropped. 0 when it does not lie inside.
uint32_t FATTableEntryAt(std::span<const uint8_t> bytes, int32_t bits, int64_t i);
// Entry 0 of a table at buf[at]: the media byte and two bytes of 0xFF.
bool FATTableHeadHolds(std::span<const uint8_t> buf, int64_t at, uint8_t media);

// --- Directory entries -------------------------------------------------------------

constexpr int64_t FAT_ENTRY_SIZE = 32;
constexpr int FAT_SHORT_NAME_SIZE = 11;
constexpr uint8_t FAT_NAME_DELETED = 0xE5;
constexpr uint8_t FAT_NAME_E5 = 0x05;  // a real first character 0xE5
constexpr uint8_t FAT_ATTR_READ_ONLY = 0x01;
constexpr uint8_t FAT_ATTR_HIDDEN = 0x02;
constexpr uint8_t FAT_ATTR_SYSTEM = 0x04;
constexpr uint8_t FAT_ATTR_LABEL = 0x08;
constexpr uint8_t FAT_ATTR_FOLDER = 0x10;
constexpr uint8_t FAT_ATTR_ARCHIVE = 0x20;
constexpr uint8_t FAT_ATTR_RESERVED = 0xC0;  // never set by a FAT driver
constexpr uint8_t FAT_ATTR_LONG_NAME = 0x0F;
constexpr uint8_t FAT_CASE_LOWER_BASE = 0x08;

struct TFATDirEntry {
    uint8_t Name[FAT_SHORT_NAME_SIZE] = {};  // 0x00
    uint8_t Attributes = 0;                  // 0x0B
    uint8_t CaseFlags = 0;                   // 0x0C
    uint8_t Created10ms = 0;                 // 0x0D
    uint16_t CreatedTime = 0, CreatedDate = 0, AccessedDate = 0;  // 0x0E, 0x10, 0x12
    uint16_t ModifiedTime = 0, ModifiedDate = 0;                  // 0x16, 0x18
    uint32_t FirstCluster = 0;  // high word (0x14) x 65536 + low word (0x1A)
    uint32_t Size = 0;          // 0x1C
    bool IsEnd = false;  // all 32 bytes zero
    bool IsLongNamePart() const { return (Attributes & 0x3F) == FAT_ATTR_LONG_NAME; }
    bool IsDeleted() const { return Name[0] == FAT_NAME_DELETED || Name[0] == 0; }
    // "." (dots 1) or ".." (dots 2), padded with blanks.
    bool IsDotEntry(int dots) const;
};
bool DecodeFATDirEntry(std::span<const uint8_t> buf, int64_t at, TFATDirEntry& result);
// The entries "." and ".." at buf[at]: the start of a folder other than the root.
bool IsFATFolderStart(std::span<const uint8_t> buf, int64_t at);

// One long-name part: its order byte, checksum and characters (UTF-16).
struct TFATLongNamePart {
    uint8_t Order = 0;     // 0x00
    uint8_t Checksum = 0;  // 0x0D
    std::u16string Text;   // 0x01, 0x0E and 0x1C: up to 13 characters before a 0
};
bool DecodeFATLongNamePart(std::span<const uint8_t> buf, int64_t at, TFATLongNamePart& result);
// The checksum long-name parts carry of the 11-byte short name.
uint8_t FATShortNameChecksum(const uint8_t name[FAT_SHORT_NAME_SIZE]);
