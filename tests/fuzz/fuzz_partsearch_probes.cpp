// The partition-search probes of every reader over arbitrary disks: the input
// is served as a whole disk and every sector of it is offered to each probe
// as the scan would, with the window being the input. A probe that says yes
// must name a range inside the disk's device. The ext directory-block search
// runs over the same window.
#include <cstdint>
#include <cstdlib>

#include "engine/drives/e_uDrives.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/ext/e_uExtX.h"
#include "tests/fuzz/FuzzSources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    // First byte: 512- or 4096-byte sectors, the ext directory search; the
    // next two: which rows of the reader table probe (bit i: row i).
    const int32_t bps = (data[0] & 4) ? 4096 : 512;
    const uint32_t rows = uint32_t(data[1]) | uint32_t(data[2]) << 8;
    const TByteDynArray buf(data + 3, data + size);
    const TFuzzDevice device("fuzz-disk.img", data + 3, size - 3);
    TDriveInfo disk;
    TDrives::ClearInfo(disk);
    disk.Drive = "fuzz-disk.img";
    disk.DriveTypes = {dtPhysical};
    disk.BytesPerSector = bps;
    disk.SectorsCount = static_cast<int64_t>(buf.size()) / bps;
    const std::vector<const TFileSystemReader*>& readers = AllFileSystemReaders();
    for (int64_t sector = 0; sector < disk.SectorsCount && sector < 4096; ++sector) {
        for (size_t r = 0; r < readers.size() && r < 16; ++r) {
            if (!(rows & (1u << r)) || !readers[r]->PartRecProbe) continue;
            TDriveInfo candidate = disk;
            candidate.Identity = NewDriveIdentity();
            const bool found = readers[r]->PartRecProbe(buf, sector * bps, {disk, 0}, sector, candidate);
            ForgetReaderStates(candidate.Identity);
            if (found && (candidate.FirstSector < 0 || candidate.SectorsCount <= 0)) std::abort();
        }
    }
    if (data[0] & 1) {
        ExtPartRecDoBeforeAnalyse();
        ExtPartRecAnalyseSectors(buf, {disk, 0}, 0);
        ExtPartRecDoAfterAnalyse({disk, 0});
    }
    for (const TFileSystemReader* reader : readers)
        if (reader->ClearMemory) reader->ClearMemory();
    return 0;
}
