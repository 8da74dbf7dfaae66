// A Storage Spaces pool database (the first byte picks 512- or 4096-byte
// sectors, the rest is the partition's start): header, control block, chains
// and records parsed, then every space's slab map built.
#include <cstdint>
#include <cstdlib>

#include "engine/drives/e_uDrives.h"
#include "engine/storagespaces/e_uWSS.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const int32_t sectorSize = (data[0] & 1) ? 4096 : 512;
    TWSS::TDatabase db;
    if (!TWSS::ParseDatabase(data + 1, size - 1, sectorSize, int64_t(size - 1), db)) return 0;
    for (const TWSS::TVolume& v : db.Pool.Volumes) {
        if (v.ColumnsCount <= 0 || v.CopiesCount <= 0) std::abort();
        const int64_t sectors = int64_t(std::min<uint64_t>(v.Size / uint64_t(sectorSize), uint64_t(1) << 40));
        const auto segments = TWSS::BuildSegments(v, db.Pool, sectorSize, sectors, Drives);
        for (size_t k = 1; k < segments.size(); ++k)
            if (segments[k].Offset <= segments[k - 1].Offset) std::abort();
    }
    return 0;
}
