// The compressed own image format: header and block table of an arbitrary
// file, then reads through that table, which never report more than asked.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/e_uDiskImages.h"
#include "engine/e_uReadSectors_internal.h"
#include "tests/fuzz/FuzzSources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string name = "fuzz-image.dsk";
    const TFuzzDevice device(name, data, size);
    int64_t region = 0;
    TDiskImage image;
    if (!ReadCompressedImageHeader(name, static_cast<int64_t>(size), region, image)) return 0;
    if (region < 0 || image.Table.size() > size) std::abort();

    const std::unique_ptr<IBlockSource> source = OpenBlockSource(name);
    if (!source) std::abort();
    std::vector<uint8_t> out(3 * kDskBlockSize);
    // The whole region block by block, then pieces that straddle blocks.
    const int64_t blocks = static_cast<int64_t>(image.Table.size());
    for (int64_t b = 0; b < blocks && b < 64; ++b) {
        const int64_t got = ReadCompressedRange(*source, image, out.data(), b * kDskBlockSize, kDskBlockSize);
        if (got < 0 || got > kDskBlockSize) std::abort();
    }
    for (int64_t at : {int64_t(0), int64_t(512), kDskBlockSize - 512, region - 1000}) {
        if (at < 0) continue;
        const int64_t got = ReadCompressedRange(*source, image, out.data(), at, static_cast<int64_t>(out.size()));
        if (got < 0 || got > static_cast<int64_t>(out.size())) std::abort();
    }
    return 0;
}
