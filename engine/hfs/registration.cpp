#include "engine/hfs/e_uHFS.h"

#include <cstdint>

#include "engine/e_uGeneral.h"
#include "engine/e_uReaderTable.h"

void RegisterHFSReader()
{
    TFileSystemReader reader;
    reader.Variants = {{fsHFS, "HFS+"}};
    reader.MountTypes = {{"hfsplus", fsHFS}};
    reader.AllocationUnit = auBlocks;
    reader.FilesHaveAttributes = false;
    {
        TRecognitionProbe probe = MakeProbe(20, 0, fsHFS, &THFS::IsPartition, {{0, 2048, true}});
        probe.CopyFits = [](std::span<const uint8_t> buf, int64_t at, int64_t driveBytes) {
            const int64_t blockSize = ReadBufferValue(buf, boBigEndian, at + 1024 + 40, 4);
            const int64_t blocks = ReadBufferValue(buf, boBigEndian, at + 1024 + 44, 4);
            if (blockSize <= 0 || blocks <= 0 || blocks > INT64_MAX / blockSize) return false;
            return VolumeFillsDrive(blocks * blockSize, driveBytes, 512);
        };
        reader.Probes.push_back(std::move(probe));
    }
    reader.ScanOrder = 30;
    AddFileSystemReader(std::move(reader));
}
