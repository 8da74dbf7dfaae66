#include "engine/formats/picture/autodesk.h"

#include <algorithm>

#include "foundation/uByteReader.h"

bool DecodeAutodeskHeader(std::span<const uint8_t> bytes, TAutodeskHeader& h)
{
    if (!InBounds(bytes.size(), 0, AutodeskHeaderSize)) return false;
    h.Magic = uint16_t(LoadLe(bytes, 0x00, 2));
    h.Width = uint16_t(LoadLe(bytes, 0x02, 2));
    h.Height = uint16_t(LoadLe(bytes, 0x04, 2));
    h.X = uint16_t(LoadLe(bytes, 0x06, 2));
    h.Y = uint16_t(LoadLe(bytes, 0x08, 2));
    h.Depth = bytes[0x0A];
    h.Compression = bytes[0x0B];
    h.ImageSize = uint32_t(LoadLe(bytes, 0x0C, 4));
    return h.Magic == 0x9119 && h.Width > 0 && h.Height > 0 && h.Depth == 8;
}

TRasterPicture DecodeAutodesk(std::span<const uint8_t> bytes, int64_t maxPixels)
{
    TRasterPicture picture;
    TAutodeskHeader h;
    if (!DecodeAutodeskHeader(bytes, h)) return picture;
    if (h.Compression != 0) {
        picture.Status = rsUnsupported;
        return picture;
    }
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
