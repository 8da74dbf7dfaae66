// ReFS volume header: decoded and bounded without touching any drive.
#include "engine/e_uGeneral.h"
#include "engine/refs/e_uReFS.h"

bool DecodeReFSHeader(std::span<const uint8_t> buf, int64_t p, TReFSHeader& r)
{
    if (p < 0 || p + 64 > static_cast<int64_t>(buf.size())) return false;
    auto le = [&](int64_t at, int64_t n) { return ReadBufferValue(buf, boLittleEndian, p + at, n); };
    if (le(3, 8) != 0x53466552 || le(11, 5) != 0) return false;  // "ReFS" and zeros
    TReFSHeader h;
    h.SectorsCount = ReadBufferValueSigned(buf, p + 24, 8);
    h.BytesPerSector = le(32, 4);
    h.MajorVersion = static_cast<uint8_t>(le(40, 1));
    h.MinorVersion = static_cast<uint8_t>(le(41, 1));
    if (h.SectorsCount <= 0 || (h.BytesPerSector != 512 && h.BytesPerSector != 4096)) return false;
    h.SectorsPerCluster = h.MajorVersion > 1 ? le(36, 4) : 16384 / h.BytesPerSector;
    if (h.SectorsPerCluster <= 0 || (h.SectorsPerCluster != 1 && h.SectorsPerCluster % 2 != 0)) return false;
    if (h.SectorsPerCluster * h.BytesPerSector > 65536) return false;
    r = h;
    return true;
}

bool TReFS::IsPartition(std::span<const uint8_t> buf, int64_t p)
{
    TReFSHeader h;
    return DecodeReFSHeader(buf, p, h);
}
