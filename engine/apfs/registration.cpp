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
    reader.Probes.push_back(MakeProbe(10, 0, fsAPFS, &TAPFS::IsPartition));
    reader.ScanOrder = 20;
    AddFileSystemReader(std::move(reader));
}
