/*
 * Reads the fixed PCX header out of raw bytes and accepts it only when its fields agree with each
 * other, so one call serves as both decoder and format test.
 */
#include "engine/formats/picture/pcx_layout.h"

#include <cstring>

#include "foundation/uByteReader.h"

bool DecodePcxHeader(std::span<const uint8_t> b, TPcxHeader& h)
{
    h = TPcxHeader();
    if (!InBounds(b.size(), 0, PcxHeaderSize) || uint8_t(LoadLe(b, 0, 1)) != 0x0A) return false;
    h.Version = uint8_t(LoadLe(b, 1, 1));
    h.Encoding = uint8_t(LoadLe(b, 2, 1));
    h.BitsPerPixel = uint8_t(LoadLe(b, 3, 1));
    h.XMin = uint16_t(LoadLe(b, 4, 2));
    h.YMin = uint16_t(LoadLe(b, 6, 2));
    h.XMax = uint16_t(LoadLe(b, 8, 2));
    h.YMax = uint16_t(LoadLe(b, 10, 2));
    std::memcpy(h.Palette16, b.data() + 0x10, sizeof h.Palette16);
    h.Planes = uint8_t(LoadLe(b, 65, 1));
    h.BytesPerLine = uint16_t(LoadLe(b, 66, 2));
    if (h.Version > 5 || h.Version == 1 || h.Encoding > 1) return false;
    if (h.BitsPerPixel != 1 && h.BitsPerPixel != 2 && h.BitsPerPixel != 4 && h.BitsPerPixel != 8) return false;
    // The maxima are inclusive, so an equal minimum and maximum means a picture one pixel wide or
    // high, not an empty one.
    if (h.Planes < 1 || h.Planes > 4 || h.XMax < h.XMin || h.YMax < h.YMin) return false;
    // A line must hold the picture's width.
    return int64_t(h.BytesPerLine) * 8 >= int64_t(h.Width()) * h.BitsPerPixel;
}
