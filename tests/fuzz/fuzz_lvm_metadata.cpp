// LVM2 metadata text: parsed, then turned into volume groups, logical volumes
// and segments, whatever the bytes.
#include <cstdint>
#include <cstdlib>

#include "engine/lvm/e_uLVM.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TLVM::TMetaBlock root;
    if (!TLVM::ParseText(reinterpret_cast<const char*>(data), size, root)) return 0;
    TLVM::TVolumeGroups groups;
    TLVM::AddVolumeGroups(root, groups);
    for (const TLVM::TVolumeGroup& g : groups) {
        if (g.ExtentSize <= 0) std::abort();
        for (const TLVM::TLogicalVolume& lv : g.LogicalVolumes)
            for (const TLVM::TLogicalVolumeSegment& s : lv.Segments)
                if (s.StripeSize < 0) std::abort();
    }
    return 0;
}
