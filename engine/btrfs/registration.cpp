#include "engine/btrfs/e_uBtrfs.h"

#include "engine/e_uReaderTable.h"

void RegisterBtrfsReader()
{
    TFileSystemReader reader;
    reader.Variants = {{fsBtrfs, "Btrfs"}};
    reader.MountTypes = {{"btrfs", fsBtrfs}};
    reader.AllocationUnit = auNone;
    reader.FilesHaveAttributes = true;
    {
        TRecognitionProbe probe;
        probe.Order = 50;
        probe.StructureOffset = 65536;
        probe.Test = [](std::span<const uint8_t> buf, int64_t at) { return TBtrfs::IsPartition(buf, at) ? fsBtrfs : fsUnknown; };
        probe.Copies = {{0, int64_t(64) << 20, false}, {0, int64_t(256) << 30, false}};
        reader.Probes.push_back(std::move(probe));
    }
    AddFileSystemReader(std::move(reader));
}
