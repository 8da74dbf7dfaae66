#include "engine/exfat/e_uexFAT.h"

#include "engine/e_uReaderTable.h"

void RegisterExFATReader()
{
    TFileSystemReader reader;
    reader.Variants = {{fsExFAT, "exFAT"}};
    reader.MountTypes = {{"exfat", fsExFAT}};
    reader.AllocationUnit = auClusters;
    reader.FilesHaveAttributes = true;
    {
        TRecognitionProbe probe;
        probe.Order = 110;
        probe.StructureOffset = 0;
        probe.Test = [](std::span<const uint8_t> buf, int64_t at) { return TexFAT::IsPartition(buf, at) ? fsExFAT : fsUnknown; };
        probe.Copies = {{12, 0, false}};
        reader.Probes.push_back(std::move(probe));
    }
    AddFileSystemReader(std::move(reader));
}
