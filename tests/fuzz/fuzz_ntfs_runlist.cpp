// NTFS run-list decoding of an arbitrary non-resident attribute: the runs
// follow each other by VCN, stay inside the VCN range and the cluster limit.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine/ntfs/e_uNTFS.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8) return 0;
    // The first eight bytes choose the cluster limit; the rest is the attribute.
    int64_t maxCluster = 0;
    for (int i = 0; i < 8; ++i) maxCluster |= int64_t(data[i]) << (8 * i);
    const std::span<const uint8_t> attribute(data + 8, size - 8);
    bool complete = false;
    const TNTFSRuns runs = DecodeRunList(attribute, maxCluster, &complete);

    TNTFSAttributeHeader header;
    if (!DecodeAttributeHeader(attribute, 0, header) || !header.NonResident) {
        if (!runs.empty() || complete) std::abort();
        return 0;
    }
    int64_t vcn = header.FirstVcn;
    for (const TNTFSRun& run : runs) {
        if (run.Length <= 0 || run.Vcn != vcn) std::abort();
        if (run.Lcn < -1) std::abort();
        if (run.Lcn >= 0 && maxCluster >= 0 && (run.Lcn > maxCluster || run.Length - 1 > maxCluster - run.Lcn))
            std::abort();
        if (__builtin_add_overflow(vcn, run.Length, &vcn)) std::abort();
        if (vcn - 1 > header.LastVcn) std::abort();
    }
    if (complete && vcn != header.LastVcn + 1) std::abort();
    return 0;
}
