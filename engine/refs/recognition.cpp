// ReFS volume header: decoded and bounded without touching any drive.
#include "engine/e_uGeneral.h"
#include "engine/refs/e_uReFS.h"

bool TReFS::IsPartition(std::span<const uint8_t> buf, int64_t p)
{
    TReFSHeader h;
    return DecodeReFSHeader(buf, p, h);
}
