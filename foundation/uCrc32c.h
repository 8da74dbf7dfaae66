// CRC-32C (Castagnoli), as ext4, XFS and Btrfs checksum their structures.
#pragma once

#include <cstdint>
#include <span>

// crc carried over bytes, without the final inversion (start from 0xFFFFFFFF;
// the formats store ~crc or crc as they define).
uint32_t Crc32cUpdate(uint32_t crc, std::span<const uint8_t> bytes);
