#include "engine/ufs/e_uUFS.h"

#include "engine/e_uReaderTable.h"

void RegisterUFSReader()
{
    TFileSystemReader reader;
    reader.Variants = {{fsUFS1, "UFS1"}, {fsUFS2, "UFS2"}};
    reader.GroupName = "UFS";
    reader.AllocationUnit = auBlocks;
    reader.FilesHaveAttributes = false;
    reader.Probes.push_back(MakeProbe(70, 8192, fsUFS1, &TUFS::IsPartitionUFS1));
    reader.Probes.push_back(MakeProbe(80, 65536, fsUFS2, &TUFS::IsPartitionUFS2));
    reader.ScanOrder = 80;
    AddFileSystemReader(std::move(reader));
}
