// File-system recognition over arbitrary sectors: every start, sector size and
// offset mode, and a drive whose start is the input.
#include <cstdint>
#include <cstdlib>

#include "engine/drives/e_uDrives.h"
#include "engine/drives/e_uRecognition.h"
#include "tests/fuzz/FuzzSources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const int32_t bps = 512 << (data[0] & 3);
    const TByteDynArray buf(data + 1, data + size);
    for (int64_t start = -1; start <= static_cast<int64_t>(buf.size()); start += 512) {
        for (bool offsets : {false, true}) {
            TFileSystem fs = fsUnknown;
            const bool found = IsPartition(buf, start, bps, fs, offsets);
            if (found == (fs == fsUnknown)) std::abort();  // a hit names its kind, a miss changes nothing
        }
    }

    // The same bytes as the start of a drive.
    const TFuzzDevice device("fuzz-volume.img", data + 1, size - 1);
    TDriveInfo drive;
    TDrives::ClearInfo(drive);
    drive.Drive = "fuzz-volume.img";
    drive.DriveTypes = {dtVolume};
    drive.BytesPerSector = (data[0] & 4) ? 0 : bps;
    drive.SectorsCount = static_cast<int64_t>(size - 1) / bps;
    GetInfo(drive, true, true, false);
    return 0;
}
