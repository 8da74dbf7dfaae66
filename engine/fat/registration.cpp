#include "engine/fat/e_uFAT.h"

#include "engine/e_uReaderTable.h"
#include "platform/MountPoints.h"

void RegisterFATReader()
{
    TFileSystemReader reader;
    reader.Variants = {{fsFAT12, "FAT12"}, {fsFAT16, "FAT16"}, {fsFAT32, "FAT32"}};
    reader.GroupName = "FAT";
    reader.MountTypes = {{"fat12", fsFAT12}, {"fat16", fsFAT16}, {"fat", fsFAT16}, {"fat32", fsFAT32},
                         {"vfat", fsFAT32}, {"msdos", fsFAT32}};
    // vfat and msdos do not say which FAT: the cluster count does.
    reader.RefineMounted = [](const std::string& mountPoint, TFileSystem named) {
        int64_t freeBytes = 0, clusters = 0;
        if (named != fsFAT32 || !GetFileSystemSpace(mountPoint, freeBytes, clusters)) return named;
        if (clusters < 4085) return fsFAT12;
        if (clusters < 65525) return fsFAT16;
        return fsFAT32;
    };
    reader.MBRTypes = {{0x01, fsFAT12}, {0x11, fsFAT12}, {0x04, fsFAT16}, {0x06, fsFAT16}, {0x0E, fsFAT16},
                       {0x14, fsFAT16}, {0x16, fsFAT16}, {0x1E, fsFAT16}, {0x0B, fsFAT32}, {0x0C, fsFAT32},
                       {0x1B, fsFAT32}, {0x1C, fsFAT32}};
    reader.AllocationUnit = auClusters;
    reader.FilesHaveAttributes = true;
    {
        TRecognitionProbe probe;
        probe.Order = 130;
        probe.StructureOffset = 0;
        probe.Test = [](std::span<const uint8_t> buf, int64_t at) { return TFAT::IsPartition(buf, at) ? TFAT::GetFileSystem(buf, at) : fsUnknown; };
        probe.Copies = {{6, 0, false}};
        reader.Probes.push_back(std::move(probe));
    }
    AddFileSystemReader(std::move(reader));
}
