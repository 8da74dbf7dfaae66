#include "engine/reiserfs/e_uReiserFS.h"

#include "engine/e_uReaderTable.h"

void RegisterReiserFSReader()
{
    TFileSystemReader reader;
    reader.Variants = {{fsReiserFS, "ReiserFS"}};
    reader.MountTypes = {{"reiserfs", fsReiserFS}};
    reader.AllocationUnit = auBlocks;
    reader.FilesHaveAttributes = false;
    reader.Probes.push_back(MakeProbe(60, 65536, fsReiserFS, &TReiserFS::IsPartition));
    reader.ScanOrder = 70;
    AddFileSystemReader(std::move(reader));
}
