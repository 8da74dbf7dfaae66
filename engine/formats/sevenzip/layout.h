// The 7z signature header: its named fields, decoded after one bounds check.
#pragma once

#include <cstdint>
#include <span>

namespace sevenzip {

constexpr int64_t SignatureHeaderSize = 32;

struct TSignatureHeader {
    uint8_t MajorVersion = 0;       // 0x06
    uint8_t MinorVersion = 0;       // 0x07
    uint32_t StartHeaderCrc = 0;    // 0x08: over the next 20 bytes
    uint64_t NextHeaderOffset = 0;  // 0x0C: from the end of the signature header
    uint64_t NextHeaderSize = 0;    // 0x14
    uint32_t NextHeaderCrc = 0;     // 0x1C
};

// True for the six signature bytes at the start of data.
bool HasSignature(std::span<const uint8_t> data);
// False when data holds no signature header with a matching CRC.
bool DecodeSignatureHeader(std::span<const uint8_t> data, TSignatureHeader& header);

}  // namespace sevenzip
