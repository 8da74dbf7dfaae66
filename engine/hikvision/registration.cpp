#include "engine/hikvision/e_uHikvisionFS.h"

#include "engine/e_uReaderTable.h"

void RegisterHikvisionReader()
{
    TFileSystemReader reader;
    reader.Variants = {{fsHikvisionFS, "HikvisionFS"}};
    reader.AllocationUnit = auNone;
    reader.FilesHaveAttributes = false;
    reader.Probes.push_back(MakeProbe(90, 512, fsHikvisionFS, &THikvisionFS::IsPartition));
    reader.ScanOrder = 90;
    AddFileSystemReader(std::move(reader));
}
