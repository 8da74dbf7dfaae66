// LZNT1 decoding of arbitrary bytes: never writes past the reported output.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/e_uGeneral.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Room for three 4096-byte chunks, 12288 bytes, so input that expands further meets the end of
    // the output.
    std::vector<uint8_t> out(4096 * 3, 0xA5);
    bool damaged = false;
    const int64_t produced = DecompressLZNT1Into(std::span<const uint8_t>(data, size), out, damaged);
    if (produced < 0 || produced > static_cast<int64_t>(out.size())) std::abort();
    // This form returns its own buffer, so its limit is LZNT1_BLOCK_SIZE, not the size of out.
    const TByteDynArray whole = DecompressLZNT1(std::span<const uint8_t>(data, size));
    if (whole.size() > static_cast<size_t>(LZNT1_BLOCK_SIZE)) std::abort();
    return 0;
}
