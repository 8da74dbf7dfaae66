// Btrfs LZO framing of arbitrary bytes: the decoder never writes past the
// output it is given and never reports more than it wrote. The first two
// bytes choose the output's size.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "engine/btrfs/e_uBtrfs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const size_t outSize = (size_t(data[0]) | size_t(data[1]) << 8) * 4;
    std::vector<uint8_t> out(outSize + 16, 0xA5);
    const int64_t n = DecompressBtrfsLZO(std::span<const uint8_t>(data + 2, size - 2), std::span<uint8_t>(out).first(outSize));
    if (n < 0 || n > static_cast<int64_t>(outSize)) std::abort();
    for (size_t i = outSize; i < out.size(); ++i)
        if (out[i] != 0xA5) std::abort();
    return 0;
}
