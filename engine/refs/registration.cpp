#include "engine/refs/e_uReFS.h"

#include "engine/e_uGeneral.h"
#include "engine/e_uReaderTable.h"

void RegisterReFSReader()
{
    TFileSystemReader reader;
    reader.Variants = {{fsReFS, "ReFS"}};
    reader.MountTypes = {{"refs", fsReFS}};
    reader.AllocationUnit = auClusters;
    reader.FilesHaveAttributes = true;
    {
        TRecognitionProbe probe = MakeProbe(100, 0, fsReFS, &TReFS::IsPartition, {{1, 0, true}});
        probe.CopyFits = [](std::span<const uint8_t> buf, int64_t at, int64_t driveBytes) {
            const int64_t sectors = ReadBufferValueSigned(buf, at + 24, 8);
            const int64_t bytesPerSector = ReadBufferValue(buf, boLittleEndian, at + 32, 4);
            if (bytesPerSector <= 0 || sectors <= 0 || sectors > INT64_MAX / bytesPerSector) return false;
            return VolumeFillsDrive(sectors * bytesPerSector, driveBytes, bytesPerSector);
        };
        reader.Probes.push_back(std::move(probe));
    }
    reader.ScanOrder = 10;
    AddFileSystemReader(std::move(reader));
}
