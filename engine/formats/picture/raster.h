// The pixels a raster decoder (PCX, TGA) made of a picture's bytes: one result
// type, so a caller shows any of them the same way.
#pragma once

#include <cstdint>
#include <vector>

enum TRasterStatus : uint8_t {
    rsOk,
    rsNotThisFormat,  // no header, or header values outside the format
    rsUnsupported,    // a valid header of a layout not decoded here
    rsTooLarge,       // more pixels than the cap
    rsTruncated,      // the data ended early: the missing pixels are black
    rsDamaged         // a valid header, but nothing drawable behind it
};

struct TRasterPicture {
    TRasterStatus Status = rsNotThisFormat;
    int32_t Width = 0, Height = 0;
    int32_t Channels = 0;         // 3: RGB, 4: RGBA
    bool HasAlpha = false;        // the fourth channel holds the picture's own alpha
    std::vector<uint8_t> Pixels;  // Width x Height x Channels, rows top-down; empty unless Shows()
    // A picture whose data ended early still shows, black where it is missing.
    bool Shows() const { return Status == rsOk || Status == rsTruncated; }
};
