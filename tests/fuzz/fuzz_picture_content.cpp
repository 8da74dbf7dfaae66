// Naming a picture by its first bytes and decoding PCX and TGA pictures from
// arbitrary bytes: no read outside the input, the pixel cap holds, and the
// decoded buffer always matches the size it reports.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/formats/picture/pcx.h"
#include "engine/formats/picture/picture_content.h"
#include "engine/formats/picture/targa.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> bytes(data, size);
    const TPictureFormat format = PictureFormatFromContent(bytes);
    if (format != pfNone && PictureFormatName(format)[0] == 0) std::abort();
    constexpr int64_t Cap = 1 << 20;
    for (const TRasterPicture& raster : {DecodePcx(bytes, Cap), DecodeTarga(bytes, Cap)}) {
        if (!raster.Shows()) {
            if (!raster.Pixels.empty()) std::abort();
            continue;
        }
        if (raster.Width < 1 || raster.Height < 1 || int64_t(raster.Width) * raster.Height > Cap) std::abort();
        if (raster.Pixels.size() != size_t(raster.Width) * size_t(raster.Height) * size_t(raster.Channels)) std::abort();
    }
    return 0;
}
