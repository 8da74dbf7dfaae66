// Paint Shop Pro pictures from arbitrary bytes: no read outside the input,
// the pixel cap holds, and the pixels always match the size reported.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/formats/picture/psp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr int64_t Cap = 1 << 20;
    const TRasterPicture raster = DecodePsp(std::span<const uint8_t>(data, size), Cap);
    if (!raster.Shows()) {
        if (!raster.Pixels.empty()) std::abort();
        return 0;
    }
    if (raster.Width < 1 || raster.Height < 1 || int64_t(raster.Width) * raster.Height > Cap) std::abort();
    if (raster.Pixels.size() != size_t(raster.Width) * size_t(raster.Height) * 3) std::abort();
    return 0;
}
