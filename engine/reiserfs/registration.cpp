#include "engine/reiserfs/e_uReiserFS.h"

#include "engine/e_uReaderTable.h"

void RegisterReiserFSReader()
{
    TFileSystemReader reader;
    reader.Variants = {{fsReiserFS, "ReiserFS"}};
    reader.MountTypes = {{"reiserfs", fsReiserFS}};
    reader.AllocationUnit = auBlocks;
    reader.FilesHaveAttributes = false;
    {
        TRecognitionProbe probe;
        probe.Order = 60;
        probe.StructureOffset = 65536;
        probe.Test = [](std::span<const uint8_t> buf, int64_t at) { return TReiserFS::IsPartition(buf, at) ? fsReiserFS : fsUnknown; };
        reader.Probes.push_back(std::move(probe));
    }
    AddFileSystemReader(std::move(reader));
}
