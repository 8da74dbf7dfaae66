// Recorder disk structures, one decoder each.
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

// --- Master sector -------------------------------------------------------------

constexpr int64_t HIKVISION_MASTER_FIELDS_SIZE = 0xB4;
constexpr int64_t HIKVISION_SIGNATURE_AT = 0x10;
constexpr int64_t HIKVISION_SIGNATURE_SIZE = 32;

struct THikvisionMasterSector {
    std::string Signature;         // 0x10: up to its first zero, 32 bytes at most
    int64_t DiskSize = 0;          // 0x48
    int64_t SystemLogsOffset = 0;  // 0x60
    int64_t SystemLogsSize = 0;    // 0x68
    int64_t DataAreaOffset = 0;    // 0x78
    int64_t DataBlockSize = 0;     // 0x88
    uint32_t DataBlockCount = 0;   // 0x90
    int64_t HikBtree1Offset = 0;   // 0x98
    uint32_t HikBtree1Size = 0;    // 0xA0
    int64_t HikBtree2Offset = 0;   // 0xA8
    uint32_t HikBtree2Size = 0;    // 0xB0
};
bool DecodeHikvisionMasterFields(std::span<const uint8_t> buf, int64_t at, THikvisionMasterSector& result);

// --- Index blocks ------------------------------------------------------------------

constexpr int64_t HIKVISION_INDEX_ENTRIES_AT = 96;
constexpr int64_t HIKVISION_INDEX_ENTRY_SIZE = 48;

struct THikvisionIndexHeader {
    uint32_t EntryCount = 0;  // 0x10
};
bool DecodeHikvisionIndexHeader(std::span<const uint8_t> block, THikvisionIndexHeader& result);

struct THikvisionIndexEntry {
    bool Unused = false;      // 0x08-0x0F all 0xFF
    uint8_t Channel = 0;      // 0x11
    uint32_t StartTime = 0;   // 0x18: Unix seconds
    int64_t DataOffset = 0;   // 0x20: byte of its data block
};
bool DecodeHikvisionIndexEntry(std::span<const uint8_t> buf, int64_t at, THikvisionIndexEntry& result);
