#include "engine/hfs/e_uHFS.h"

#include "engine/e_uReaderTable.h"

void RegisterHFSReader()
{
    TFileSystemReader reader;
    reader.Variants = {{fsHFS, "HFS+"}};
    reader.MountTypes = {{"hfsplus", fsHFS}};
    reader.AllocationUnit = auBlocks;
    reader.FilesHaveAttributes = false;
    {
        TRecognitionProbe probe;
        probe.Order = 20;
        probe.StructureOffset = 0;
        probe.Test = [](std::span<const uint8_t> buf, int64_t at) { return THFS::IsPartition(buf, at) ? fsHFS : fsUnknown; };
        probe.Copies = {{0, 2048, true}};
        reader.Probes.push_back(std::move(probe));
    }
    AddFileSystemReader(std::move(reader));
}
