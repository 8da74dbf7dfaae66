/*
 * Reads the fixed TGA header field by field, then accepts it only if the fields agree with one
 * another, because the header has no leading signature to test.
 */
#include "engine/formats/picture/targa_layout.h"

#include "foundation/uByteReader.h"

bool DecodeTargaHeader(std::span<const uint8_t> b, TTargaHeader& h)
{
    // Cleared first, so input that is too short leaves default values and not those of an earlier
    // call.
    h = TTargaHeader();
    if (!InBounds(b.size(), 0, TargaHeaderSize)) return false;
    h.IdLength = uint8_t(LoadLe(b, 0, 1));
    h.ColorMapType = uint8_t(LoadLe(b, 1, 1));
    h.ImageType = uint8_t(LoadLe(b, 2, 1));
    h.MapFirst = uint16_t(LoadLe(b, 3, 2));
    h.MapLength = uint16_t(LoadLe(b, 5, 2));
    h.MapEntryBits = uint8_t(LoadLe(b, 7, 1));
    h.Width = uint16_t(LoadLe(b, 12, 2));
    h.Height = uint16_t(LoadLe(b, 14, 2));
    h.PixelBits = uint8_t(LoadLe(b, 16, 1));
    h.Descriptor = uint8_t(LoadLe(b, 17, 1));
    if (h.ColorMapType > 1 || h.Width == 0 || h.Height == 0) return false;
    if ((h.Descriptor & 0xC0) != 0 || (h.Descriptor & 0x0F) > 8) return false;
    if (h.ColorMapType == 1) {
        if (h.MapLength == 0) return false;
        if (h.MapEntryBits != 15 && h.MapEntryBits != 16 && h.MapEntryBits != 24 && h.MapEntryBits != 32) return false;
    } else if (h.MapLength != 0 || h.MapEntryBits != 0) {
        return false;
    }
    // The raw and run-length forms of a type allow the same depths. Only the mapped types insist
    // on a colour map.
    switch (h.ImageType) {
    case 1:
    case 9:
        return h.ColorMapType == 1 && (h.PixelBits == 8 || h.PixelBits == 16);
    case 2:
    case 10:
        return h.PixelBits == 15 || h.PixelBits == 16 || h.PixelBits == 24 || h.PixelBits == 32;
    case 3:
    case 11:
        return h.PixelBits == 8 || h.PixelBits == 16;
    default:
        return false;
    }
}
