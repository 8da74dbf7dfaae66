#include "engine/apfs/e_uAPFS.h"

#include "engine/e_uReaderTable.h"

void RegisterAPFSReader()
{
    TFileSystemReader reader;
    reader.Variants = {{fsAPFS, "APFS"}};
    reader.MountTypes = {{"apfs", fsAPFS}};
    reader.PartitionCaption = 40;
    reader.SubDriveCaptions = {38, 39};
    reader.AllocationUnit = auBlocks;
    reader.FilesHaveAttributes = false;
    {
        TRecognitionProbe probe;
        probe.Order = 10;
        probe.StructureOffset = 0;
        probe.Test = [](std::span<const uint8_t> buf, int64_t at) { return TAPFS::IsPartition(buf, at) ? fsAPFS : fsUnknown; };
        reader.Probes.push_back(std::move(probe));
    }
    AddFileSystemReader(std::move(reader));
}
