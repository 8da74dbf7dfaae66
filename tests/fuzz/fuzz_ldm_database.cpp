// A dynamic-disk database (VMDB header, VBLK blocks of records) after one
// byte that picks the sector size: records decoded, volumes built twice (the
// second copy adds nothing), the private header and table-of-contents parsers
// on the same bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/raid/e_uRaidVendors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const int32_t sectorSize = (data[0] & 1) ? 4096 : 512;
    const uint8_t* p = data + 1;
    const size_t n = size - 1;
    TLdmPrivateHeader header;
    DecodeLdmPrivateHeader({p, n}, 0, header);
    if (DecodeLdmToc({p, n}, 0) < 0) std::abort();
    TLdmDatabase db;
    if (!DecodeLdmDatabase({p, n}, sectorSize, db)) return 0;
    std::vector<TLdmRaid> raids;
    BuildLdmVolumes(db, raids);
    const size_t built = raids.size();
    BuildLdmVolumes(db, raids);
    if (raids.size() != built || built > db.Volumes.size()) std::abort();
    for (const TLdmRaid& r : raids)
        for (const TLdmPartition& part : r.Partitions)
            if (part.Offset < 0 || part.Size < 0 || part.OffsetInColumn < 0) std::abort();
    return 0;
}
