/*
 * Turns an uncompressed 8-bit picture into RGB: the header is decoded first, the palette is
 * widened to eight bits per channel, then each pixel byte picks its colour. No pixels are
 * allocated until the header, the pixel limit and the palette's length have passed.
 */
#include "engine/formats/picture/autodesk.h"

#include <algorithm>

#include "foundation/uByteReader.h"

TRasterPicture DecodeAutodesk(std::span<const uint8_t> bytes, int64_t maxPixels)
{
    TRasterPicture picture;
    TAutodeskHeader h;
    if (!DecodeAutodeskHeader(bytes, h)) return picture;
    if (h.Compression != 0) {
        picture.Status = rsUnsupported;
        return picture;
    }
    // Widened before multiplying, because two 16-bit sides can overflow an int.
    const int64_t pixels = int64_t(h.Width) * h.Height;
    if (pixels > maxPixels) {
        picture.Status = rsTooLarge;
        return picture;
    }
    // Without its whole palette it is not a picture to show.
    if (!InBounds(bytes.size(), AutodeskHeaderSize, AutodeskPaletteSize)) return picture;
    uint8_t palette[256][3];
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c) {
            const uint8_t v = std::min<uint8_t>(bytes[size_t(AutodeskHeaderSize + i * 3 + c)], 63);
            // Adding 31 rounds to the nearest value: 32 gives 8191 / 63 = 130, and 63 gives
            // exactly 255.
            palette[i][c] = uint8_t((v * 255 + 31) / 63);
        }
    const int64_t start = AutodeskHeaderSize + AutodeskPaletteSize;
    const int64_t present = std::min<int64_t>(pixels, int64_t(bytes.size()) - start);
    picture.Width = h.Width;
    picture.Height = h.Height;
    picture.Channels = 3;
    picture.Pixels.assign(size_t(pixels) * 3, 0);
    for (int64_t i = 0; i < present; ++i) {
        const uint8_t* colour = palette[bytes[size_t(start + i)]];
        std::copy(colour, colour + 3, picture.Pixels.begin() + i * 3);
    }
    picture.Status = present < pixels ? rsTruncated : rsOk;
    return picture;
}
