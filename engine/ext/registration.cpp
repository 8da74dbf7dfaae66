#include "engine/ext/e_uExtX.h"

#include "engine/e_uReaderTable.h"

void RegisterExtXReader()
{
    TFileSystemReader reader;
    reader.Variants = {{fsExt2, "Ext2"}, {fsExt3, "Ext3"}, {fsExt4, "Ext4"}};
    reader.GroupName = "Ext";
    reader.MountTypes = {{"ext2", fsExt2}, {"ext3", fsExt3}, {"ext4", fsExt4}};
    reader.AllocationUnit = auBlocks;
    reader.FilesHaveAttributes = false;
    {
        TRecognitionProbe probe;
        probe.Order = 30;
        probe.StructureOffset = 1024;
        probe.Test = [](std::span<const uint8_t> buf, int64_t at) { return TExtX::GetFileSystem(buf, at); };
        reader.Probes.push_back(std::move(probe));
    }
    reader.ScanOrder = 40;
    AddFileSystemReader(std::move(reader));
}
