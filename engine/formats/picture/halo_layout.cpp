/*
 * Decodes the picture's and the palette's headers into named fields. Both functions reset the
 * output first, so no field survives from an earlier call, but a header refused for its values
 * still leaves them filled in.
 */
#include "engine/formats/picture/halo_layout.h"

#include "foundation/uByteReader.h"

bool DecodeHaloCutHeader(std::span<const uint8_t> b, THaloCutHeader& h)
{
    h = THaloCutHeader();
    if (!InBounds(b.size(), 0, HaloCutHeaderSize)) return false;
    h.Width = LoadLeAs<uint16_t>(b, 0);
    h.Height = LoadLeAs<uint16_t>(b, 2);
    h.Reserved = LoadLeAs<uint16_t>(b, 4);
    return h.Width > 0 && h.Height > 0;
}

bool DecodeHaloPaletteHeader(std::span<const uint8_t> b, THaloPaletteHeader& h)
{
    h = THaloPaletteHeader();
    // The length test comes first, so the two signature bytes exist when they are read.
    if (!InBounds(b.size(), 0, HaloPaletteHeaderSize) || b[0] != 'A' || b[1] != 'H') return false;
    h.Version = LoadLeAs<uint16_t>(b, 0x02);
    h.Size = LoadLeAs<uint16_t>(b, 0x04);
    h.FileType = LoadLeAs<uint8_t>(b, 0x06);
    h.SubType = LoadLeAs<uint8_t>(b, 0x07);
    h.BoardId = LoadLeAs<uint16_t>(b, 0x08);
    h.GraphicsMode = LoadLeAs<uint16_t>(b, 0x0A);
    h.MaxIndex = LoadLeAs<uint16_t>(b, 0x0C);
    h.MaxRed = LoadLeAs<uint16_t>(b, 0x0E);
    h.MaxGreen = LoadLeAs<uint16_t>(b, 0x10);
    h.MaxBlue = LoadLeAs<uint16_t>(b, 0x12);
    // The maxima later serve as divisors when colours are scaled, so a zero is refused here.
    return h.FileType == 0x0A && h.SubType == 0 && h.MaxIndex > 0 && h.MaxRed > 0 && h.MaxGreen > 0 &&
           h.MaxBlue > 0;
}
