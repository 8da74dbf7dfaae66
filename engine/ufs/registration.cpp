#include "engine/ufs/e_uUFS.h"

#include "engine/e_uReaderTable.h"

void RegisterUFSReader()
{
    TFileSystemReader reader;
    reader.Variants = {{fsUFS1, "UFS1"}, {fsUFS2, "UFS2"}};
    reader.GroupName = "UFS";
    reader.AllocationUnit = auBlocks;
    reader.FilesHaveAttributes = false;
    {
        TRecognitionProbe probe;
        probe.Order = 70;
        probe.StructureOffset = 8192;
        probe.Test = [](std::span<const uint8_t> buf, int64_t at) { return TUFS::IsPartitionUFS1(buf, at) ? fsUFS1 : fsUnknown; };
        reader.Probes.push_back(std::move(probe));
    }
    {
        TRecognitionProbe probe;
        probe.Order = 80;
        probe.StructureOffset = 65536;
        probe.Test = [](std::span<const uint8_t> buf, int64_t at) { return TUFS::IsPartitionUFS2(buf, at) ? fsUFS2 : fsUnknown; };
        reader.Probes.push_back(std::move(probe));
    }
    AddFileSystemReader(std::move(reader));
}
