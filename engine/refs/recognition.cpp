#include "engine/refs/e_uReFS.h"
#include "engine/e_uGeneral.h"

bool TReFS::IsPartition(std::span<const uint8_t> buf, int64_t p)
{
    if (p < 0 || p + 64 > static_cast<int64_t>(buf.size())) return false;
    auto le = [&](int64_t at, int64_t n) { return ReadBufferValue(buf, boLittleEndian, p + at, n); };
    if (le(3, 8) != 0x53466552 || le(11, 5) != 0) return false;  // "ReFS" and zeros
    const int64_t sectors = ReadBufferValueSigned(buf, p + 24, 8);
    const int64_t bytesPerSector = le(32, 4);
    if (sectors <= 0 || bytesPerSector <= 0 || bytesPerSector % 512 != 0) return false;
    const int64_t perCluster = le(40, 1) > 1 ? le(36, 4) : 16384 / bytesPerSector;
    return perCluster > 0 && (perCluster == 1 || perCluster % 2 == 0);
}
