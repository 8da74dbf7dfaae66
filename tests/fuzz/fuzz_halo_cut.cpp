// Dr. Halo pictures with their palettes, as the decoder process gets them
// (the palette's length, the palette, the picture), from arbitrary bytes; a
// block that does not split is read as a picture without a palette. No read
// outside the input, the pixel cap holds, the pixels match the size reported.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/formats/picture/halo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr int64_t Cap = 1 << 20;
    const std::span<const uint8_t> bytes(data, size);
    std::span<const uint8_t> cut, palette;
    if (SplitHaloCut(bytes, cut, palette)) {
        if (palette.size() > HaloMaxPaletteBytes || palette.size() + cut.size() + 4 != size) std::abort();
    } else {
        cut = bytes;
    }
    const TRasterPicture raster = DecodeHaloCut(cut, palette, Cap);
    if (!raster.Shows()) {
        if (!raster.Pixels.empty()) std::abort();
        return 0;
    }
    if (raster.Width < 1 || raster.Height < 1 || int64_t(raster.Width) * raster.Height > Cap) std::abort();
    if (raster.Pixels.size() != size_t(raster.Width) * size_t(raster.Height) * 3) std::abort();
    return 0;
}
