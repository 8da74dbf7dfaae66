#include "engine/exfat/e_uexFAT.h"
#include "engine/e_uGeneral.h"

bool TexFAT::IsPartition(std::span<const uint8_t> buf, int64_t p)
{
    if (p < 0 || p + 512 > static_cast<int64_t>(buf.size())) return false;
    if (buf[p] != 0xEB || buf[p + 1] != 0x76 || buf[p + 2] != 0x90) return false;
    for (int64_t i = 11; i < 64; ++i)
        if (buf[p + i] != 0) return false;
    if (buf[p + 510] != 0x55 || buf[p + 511] != 0xAA) return false;
    auto le = [&](int64_t at, int64_t n) { return ReadBufferValue(buf, boLittleEndian, p + at, n); };
    return le(72, 8) != 0 && le(80, 8) != 0 && le(108, 1) > 8;
}
