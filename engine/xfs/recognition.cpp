#include "engine/xfs/e_uXFS.h"
#include "engine/e_uGeneral.h"

bool TXFS::IsPartition(std::span<const uint8_t> buf, int64_t p)
{
    if (p < 0 || p + 256 > static_cast<int64_t>(buf.size())) return false;
    auto be = [&](int64_t at, int64_t n) { return ReadBufferValue(buf, boBigEndian, at, n); };
    if (be(p, 4) != 0x58465342) return false;  // "XFSB"
    const int64_t logDirBlocks = be(p + 192, 1);
    const int64_t blockPart = be(p + 124, 1);
    const int64_t inodePart = be(p + 123, 1) + blockPart;
    return be(p + 102, 2) != 0 && be(p + 8, 8) > 0 && be(p + 4, 4) != 0 && be(p + 84, 4) != 0 &&
           be(p + 88, 4) != 0 && be(p + 104, 2) != 0 && be(p + 106, 2) != 0 && logDirBlocks < 32 &&
           blockPart != 0 && inodePart != 0;
}
