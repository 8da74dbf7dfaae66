// Linux md superblocks, one decoder per version: 0.90 (in the byte order of
// the host that wrote it) and 1.x (little-endian).
//
// A decoder checks that the superblock's fixed part lies inside the buffer and
// that its magic and version are there, and fills named fields with explicit
// loads; False: not such a superblock, or it does not fit. Values are as on
// disk: checksums and sizes are for the caller to judge.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

constexpr uint32_t MD_MAGIC = 0xA92B4EFC;
// Both versions take 4 KiB of the device; 0.90 fills all of it.
constexpr int64_t MD_SUPERBLOCK_BYTES = 4096;

// --- Version 1 ---------------------------------------------------------------------

constexpr int64_t MD_V1_FIXED_SIZE = 256;  // the roles table follows
constexpr int64_t MD_V1_CHECKSUM_OFFSET = 0xD8;
constexpr uint16_t MD_ROLE_SPARE = 0xFFFF;

struct TMdSuperblock1 {
    std::array<uint8_t, 16> SetUuid{};  // 0x10
    std::string SetName;                // 0x20: 32 bytes up to the first NUL
    uint32_t Level = 0;                 // 0x48: signed on disk (-1 linear)
    uint32_t Layout = 0;                // 0x4C
    uint64_t Size = 0;                  // 0x50: each member's share, 512-byte units
    uint32_t ChunkSize = 0;             // 0x58: 512-byte units
    uint32_t RaidDisks = 0;             // 0x5C
    uint64_t DataOffset = 0;            // 0x80: 512-byte units
    uint64_t DataSize = 0;              // 0x88
    uint64_t SuperOffset = 0;           // 0x90: where this superblock says it lies
    uint32_t DevNumber = 0;             // 0xA0: this device's index into the roles
    uint64_t Events = 0;                // 0xC8
    uint32_t Checksum = 0;              // 0xD8
    uint32_t MaxDev = 0;                // 0xDC: entries of the roles table
    // 0x100 + 2 x DevNumber: this device's role; MD_ROLE_SPARE when DevNumber
    // is past MaxDev or the entry lies outside the buffer.
    uint16_t DevRole = MD_ROLE_SPARE;
};
// Magic at 0x00 and major version 1 at 0x04.
bool DecodeMdSuperblock1(std::span<const uint8_t> buf, int64_t offset, TMdSuperblock1& out);

// --- Version 0.90 ----------------------------------------------------------------------

constexpr int64_t MD_V090_CHECKSUM_OFFSET = 0x98;

struct TMdSuperblock090 {
    bool BigEndian = false;             // the order the magic matched in
    std::array<uint8_t, 16> SetUuid{};  // 0x14 (first 4 bytes) and 0x34 (the other 12)
    uint32_t Level = 0;                 // 0x1C
    uint32_t Size = 0;                  // 0x20: KiB of each member
    uint32_t RaidDisks = 0;             // 0x28
    uint32_t Checksum = 0;              // 0x98
    uint64_t Events = 0;                // 0x9C: high word first in big-endian order
    uint32_t Layout = 0;                // 0x100
    uint32_t ChunkSize = 0;             // 0x104: bytes
    // 0xF80: this disk's descriptor.
    uint32_t ThisRaidDisk = 0;          // 0xF8C
    uint32_t ThisState = 0;             // 0xF90: bit 0 faulty, 1 active, 2 in sync
};
// Magic at 0x00 and version 0.90 (0x04, 0x08) in either byte order, the
// little-endian one tried first; the whole 4 KiB must fit.
bool DecodeMdSuperblock090(std::span<const uint8_t> buf, int64_t offset, TMdSuperblock090& out);
