// Storage Spaces pool database structures, one decoder each: the database
// header, its control block and the header of a database block.
//
// A decoder checks that the structure lies inside the buffer and fills named
// fields with explicit big-endian loads; False: the structure does not fit or
// its signature is not there. Values are as on disk: whether they are sound
// is for the caller.
#pragma once

#include <cstdint>
#include <span>

constexpr int64_t WSS_BLOCK_HEADER_SIZE = 16;
constexpr int64_t WSS_BLOCK_DATA_SIZE = 48;
// The database header and its control block lie in the first 16 sectors.
constexpr int64_t WSS_HEAD_SECTORS = 16;

struct TWssDatabaseHeader {
    // 0x08: in 16-byte units, where the pool's GUID lies; the disk's follows it.
    uint16_t GuidUnit = 0;
    int64_t PoolGuidOffset = 0;
    int64_t DiskGuidOffset = 0;
};
// "SPACEDB " at offset 0.
bool HasWssDatabaseSignature(std::span<const uint8_t> head);
// "SPACEDB " at offset 0; the GUIDs must lie inside the buffer and inside headBytes.
bool DecodeWssDatabaseHeader(std::span<const uint8_t> head, int64_t headBytes, TWssDatabaseHeader& out);

struct TWssControlBlock {
    int64_t Offset = 0;      // where "SDBC    " was found, a sector boundary
    uint16_t Entries = 0;    // 0x08: 16-byte entries before the fields
    uint32_t BlockSize = 0;  // 16 x Entries + 20
    uint32_t BlockCount = 0; // 16 x Entries + 24
};
// The first of the head's first 16 sectors that starts with "SDBC    ";
// False when none does or its fields do not fit in the head.
bool DecodeWssControlBlock(std::span<const uint8_t> head, int64_t bytesPerSector, TWssControlBlock& out);

struct TWssBlockHeader {
    uint32_t Key = 0;    // 0x08: the chain; 0 is no chain
    uint16_t Part = 0;   // 0x0C: this block's place in it
    uint16_t Parts = 0;  // 0x0E: how many blocks the chain has
};
// "SDBB" at offset `at`.
bool DecodeWssBlockHeader(std::span<const uint8_t> buf, int64_t at, TWssBlockHeader& out);

// A record of a joined chain: its kind and version, then fields of variable length.
constexpr int64_t WSS_RECORD_FIELDS_OFFSET = 8;
struct TWssRecordHeader {
    uint8_t Type = 0;     // 0x00: 1 pool, 2 disk, 3 space, 4 slab
    uint8_t Version = 0;  // 0x01
};
// False when the record is shorter than its header.
bool DecodeWssRecordHeader(std::span<const uint8_t> record, TWssRecordHeader& out);
