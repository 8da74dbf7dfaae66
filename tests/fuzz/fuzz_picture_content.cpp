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
    const TPcxPicture pcx = DecodePcx(bytes, Cap);
    if (pcx.Status == pcxOk || pcx.Status == pcxTruncated) {
        if (pcx.Width < 1 || pcx.Height < 1 || int64_t(pcx.Width) * pcx.Height > Cap) std::abort();
        if (pcx.Rgb.size() != size_t(pcx.Width) * size_t(pcx.Height) * 3) std::abort();
    } else if (!pcx.Rgb.empty()) {
        std::abort();
    }
    const TTargaPicture tga = DecodeTarga(bytes, Cap);
    if (tga.Status == tgaOk || tga.Status == tgaTruncated) {
        if (tga.Width < 1 || tga.Height < 1 || int64_t(tga.Width) * tga.Height > Cap) std::abort();
        if (tga.Rgba.size() != size_t(tga.Width) * size_t(tga.Height) * 4) std::abort();
    } else if (!tga.Rgba.empty()) {
        std::abort();
    }
    return 0;
}
