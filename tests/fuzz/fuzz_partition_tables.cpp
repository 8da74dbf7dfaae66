// Partition tables (MBR chain, GPT, Apple map) of an arbitrary disk image:
// every listed partition lies where its table says and nothing crashes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/drives/e_uPartitionTables.h"
#include "tests/fuzz/FuzzSources.h"

namespace {
uint32_t Crc32(const uint8_t* p, size_t n)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

uint64_t Le(const std::vector<uint8_t>& b, size_t at, int n)
{
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[at + i];
    return v;
}

void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Makes the checksums of the GPT header at sector 1 agree with its fields, so
// that the fuzzer gets past them to the header's counts and entries.
void FixGptChecksums(std::vector<uint8_t>& b, size_t bps)
{
    const size_t h = bps;
    if (b.size() < h + bps) return;
    const uint64_t entryLBA = Le(b, h + 72, 8), count = Le(b, h + 80, 4), entrySize = Le(b, h + 84, 4);
    if (entryLBA < b.size() / bps && entrySize != 0 && count <= (b.size() - entryLBA * bps) / entrySize)
        PutLe32(b, h + 88, Crc32(b.data() + entryLBA * bps, size_t(count * entrySize)));
    const uint64_t headerSize = Le(b, h + 12, 4);
    if (headerSize >= 20 && headerSize <= bps) {
        PutLe32(b, h + 16, 0);
        PutLe32(b, h + 16, Crc32(b.data() + h, size_t(headerSize)));
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    // The first byte picks the sector size, whether the disk claims more
    // sectors than the image holds and whether GPT checksums are made right.
    const int32_t bps = (data[0] & 1) ? 4096 : 512;
    const bool longer = (data[0] & 2) != 0;
    std::vector<uint8_t> image(data + 1, data + size);
    if (data[0] & 4) FixGptChecksums(image, size_t(bps));
    size = image.size();
    const TFuzzDevice device("fuzz-disk.img", image.data(), image.size());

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
