#include "engine/hikvision/e_uHikvisionFS.h"

#include "engine/e_uReaderTable.h"

void RegisterHikvisionReader()
{
    TFileSystemReader reader;
    reader.Variants = {{fsHikvisionFS, "HikvisionFS"}};
    reader.AllocationUnit = auNone;
    reader.FilesHaveAttributes = false;
    {
        TRecognitionProbe probe;
        probe.Order = 90;
        probe.StructureOffset = 512;
        probe.Test = [](std::span<const uint8_t> buf, int64_t at) { return THikvisionFS::IsPartition(buf, at) ? fsHikvisionFS : fsUnknown; };
        reader.Probes.push_back(std::move(probe));
    }
    AddFileSystemReader(std::move(reader));
}
