#include "engine/xfs/e_uXFS.h"

#include "engine/e_uReaderTable.h"

void RegisterXFSReader()
{
    TFileSystemReader reader;
    reader.Variants = {{fsXFS, "XFS"}};
    reader.MountTypes = {{"xfs", fsXFS}};
    reader.AllocationUnit = auBlocks;
    reader.FilesHaveAttributes = false;
    {
        TRecognitionProbe probe;
        probe.Order = 40;
        probe.StructureOffset = 0;
        probe.Test = [](std::span<const uint8_t> buf, int64_t at) { return TXFS::IsPartition(buf, at) ? fsXFS : fsUnknown; };
        reader.Probes.push_back(std::move(probe));
    }
    AddFileSystemReader(std::move(reader));
}
