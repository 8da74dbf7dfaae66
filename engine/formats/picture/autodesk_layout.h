// The Autodesk Animator picture header: named fields, one bounds check.
#pragma once

#include <cstdint>
#include <span>

struct TAutodeskHeader {
    uint16_t Magic = 0;      // 0x00: 0x9119
    uint16_t Width = 0;      // 0x02
    uint16_t Height = 0;     // 0x04
    uint16_t X = 0, Y = 0;   // 0x06, 0x08: placement on the screen
    uint8_t Depth = 0;       // 0x0A: 8
    uint8_t Compression = 0; // 0x0B: 0
    uint32_t ImageSize = 0;  // 0x0C: width x height
};

constexpr int64_t AutodeskHeaderSize = 32;

bool DecodeAutodeskHeader(std::span<const uint8_t> bytes, TAutodeskHeader& header);
