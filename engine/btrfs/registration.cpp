#include "engine/btrfs/e_uBtrfs.h"

#include "engine/e_uReaderTable.h"

void RegisterBtrfsReader()
{
    TFileSystemReader reader;
    reader.Variants = {{fsBtrfs, "Btrfs"}};
    reader.MountTypes = {{"btrfs", fsBtrfs}};
    reader.AllocationUnit = auNone;
    reader.FilesHaveAttributes = true;
    reader.Probes.push_back(MakeProbe(50, 65536, fsBtrfs, &TBtrfs::IsPartition, {{0, int64_t(64) << 20, false}, {0, int64_t(256) << 30, false}}));
    reader.ScanOrder = 60;
    AddFileSystemReader(std::move(reader));
}
