// The partition search of a full scan over arbitrary bytes taken as a whole
// disk: boot sectors and their copies, MFT records that place an NTFS volume,
// exFAT root folders that place an exFAT volume, FAT folders, loose NTFS
// records and index blocks, loose exFAT folders; whatever is
// found is bound to a sub-drive and walked.
#include <algorithm>
#include <cstdint>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/discovery/e_uDiskImages.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFileSystems.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/discovery/e_uSubDrives.h"
#include "tests/fuzz/FuzzSources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    // First byte: the sector size (512 to 4096); the rest, at most 4 MiB, is the disk.
    const int32_t bps = 512 << (data[0] & 3);
    const size_t bytes = std::min<size_t>(size - 1, 4 << 20);
    const TFuzzDevice device("fuzz-scan.img", data + 1, bytes);
    AllFileSystemReaders();
    LinkPartitionSearch();
    TDriveInfo disk = ImageFileRecord("fuzz-scan.img", int64_t(bytes), bps, dtPhysical);
    disk.DriveTypes.Include(dtMounted);
    const int32_t n = Drives.Add(disk, false);
    TFileSystems types;
    for (const char* name : {"NTFS", "exFAT", "FAT16", "FAT32"}) types.Include(FileSystemByName(name));
    PartRecAnalyseInfo.FullAnalyse = true;
    PartRecAnalyseInfo.AnalyseTypes = types;
    OnChangeAnalysingStatus = [](int32_t, bool status) { IsAnalysing = status; };
    AnalyseDrive(n);

    for (int32_t k = Drives.Count() - 1; k >= 0; --k) Files.Clear(k, true);
    Files.FoundCount = 0;
    Drives.Clear();
    for (const TFileSystemReader* reader : AllFileSystemReaders())
        if (reader->ClearMemory) reader->ClearMemory();
    PartRecAnalyseInfo = {};
    OnChangeAnalysingStatus = nullptr;
    IsAnalysing = false;
    return 0;
}
