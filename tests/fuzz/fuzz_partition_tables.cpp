// Partition tables (MBR chain, GPT, Apple map) of an arbitrary disk image:
// every listed partition lies where its table says and nothing crashes.
#include <cstdint>
#include <cstdlib>

#include "engine/e_uPartitionTables.h"
#include "tests/fuzz/FuzzSources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    // The first byte picks the sector size and whether the disk claims more
    // sectors than the image holds.
    const int32_t bps = (data[0] & 1) ? 4096 : 512;
    const bool longer = (data[0] & 2) != 0;
    ++data;
    --size;
    const TFuzzDevice device("fuzz-disk.img", data, size);

    TDriveInfo drive;
    TDrives::ClearInfo(drive);
    drive.Drive = "fuzz-disk.img";
    drive.DriveTypes = {dtPhysical};
    drive.BytesPerSector = bps;
    drive.SectorsCount = static_cast<int64_t>(size) / bps + (longer ? 1000 : 0);

    const TPartitionsInfo::TStyleInfo style = PartitionsInfo.GetPartitionStyle(drive);
    if (style.Style == PARTITION_STYLE_APM && (style.APMEntryCount > 64 || style.APMBlockSize < 512)) std::abort();
    const TVolumes volumes = PartitionsInfo.GetVolumes(drive);
    for (size_t i = 0; i < volumes.size(); ++i) {
        // Sector numbers whose byte offsets fit in 64 bits, whatever the sector size.
        if (volumes[i].StartingSector + volumes[i].SectorCount >= (uint64_t(1) << 47)) std::abort();
        for (size_t k = 0; k < i; ++k)
            if (style.Style != PARTITION_STYLE_APM && volumes[i].StartingSector == volumes[k].StartingSector &&
                volumes[i].SectorCount == volumes[k].SectorCount)
                std::abort();  // listed twice
    }
    TPhysicalDrive disk;
    PartitionsInfo.GetPhysicalDrive(drive, disk);
    return 0;
}
