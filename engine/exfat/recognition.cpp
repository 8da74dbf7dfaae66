// The exFAT boot sector: its decoder and the recognition test.
#include "engine/e_uGeneral.h"
#include "engine/exfat/e_uexFAT.h"

bool DecodeExFATBootSector(std::span<const uint8_t> buf, int64_t p, TexFATBootSector& r)
{
    if (p < 0 || p + 512 > static_cast<int64_t>(buf.size())) return false;
    auto le = [&](int64_t at, int64_t n) { return ReadBufferValue(buf, boLittleEndian, p + at, n); };
    r = TexFATBootSector();
    r.VolumeLength = le(72, 8);
    r.FatOffset = le(80, 4);
    r.FatLength = le(84, 4);
    r.ClusterHeapOffset = le(88, 4);
    r.ClusterCount = le(92, 4);
    r.RootCluster = le(96, 4);
    r.BytesPerSectorShift = le(108, 1);
    r.SectorsPerClusterShift = le(109, 1);
    r.NumberOfFats = le(110, 1);
    r.PercentInUse = le(112, 1);
    return true;
}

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
