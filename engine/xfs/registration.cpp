#include "engine/xfs/e_uXFS.h"

#include "engine/e_uReaderTable.h"

void RegisterXFSReader()
{
    TFileSystemReader reader;
    reader.Variants = {{fsXFS, "XFS"}};
    reader.MountTypes = {{"xfs", fsXFS}};
    reader.AllocationUnit = auBlocks;
    reader.FilesHaveAttributes = false;
    reader.Probes.push_back(MakeProbe(40, 0, fsXFS, &TXFS::IsPartition));
    reader.ScanOrder = 50;
    AddFileSystemReader(std::move(reader));
}
