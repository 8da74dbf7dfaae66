// The compressed own image format: header and block table of an arbitrary
// file, then reads through that table, which deliver or report every byte asked for.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/discovery/e_uDiskImages.h"
#include "engine/sectors/e_uReadSectors_internal.h"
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
    // Every byte asked for is either delivered or reported unreadable.
    for (int64_t at : {int64_t(0), int64_t(512), kDskBlockSize - 512, region - 1000}) {
        if (at < 0) continue;
        TReadReport report;
        const int64_t length = static_cast<int64_t>(out.size());
        const int64_t got = ReadCompressedRange(*source, image, out.data(), at, length, TReadNotes{&report});
        if (got < 0 || got > length || got + report.UnreadableBytes != length) std::abort();
    }
    return 0;
}
