#include "engine/ufs/e_uUFS.h"
#include "engine/e_uGeneral.h"

namespace {
constexpr int64_t kMagicUFS1 = 0x00011954, kMagicUFS2 = 0x19540119;

bool Parse(std::span<const uint8_t> buf, int64_t p, int64_t magic, bool ufs1, TByteOrder order)
{
    if (p < 0 || p + 1376 > static_cast<int64_t>(buf.size())) return false;
    auto v = [&](int64_t at) { return ReadBufferValue(buf, order, p + at, 4); };
    if (v(1372) != magic) return false;
    int64_t blockSize = v(52);
    if (ufs1 && blockSize == 0) blockSize = v(124) * 512;
    return v(8) != 0 && v(12) != 0 && v(16) != 0 && v(44) != 0 && blockSize != 0 && v(184) != 0 && v(188) != 0;
}
}  // namespace

bool TUFS::IsPartitionUFS1(std::span<const uint8_t> buf, int64_t aStart)
{
    return Parse(buf, aStart, kMagicUFS1, true, boLittleEndian) || Parse(buf, aStart, kMagicUFS1, true, boBigEndian);
}

bool TUFS::IsPartitionUFS2(std::span<const uint8_t> buf, int64_t aStart)
{
    return Parse(buf, aStart, kMagicUFS2, false, boLittleEndian) ||
           Parse(buf, aStart, kMagicUFS2, false, boBigEndian);
}
