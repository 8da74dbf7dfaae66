// The deep-analysis carver over arbitrary bytes: the input (after its first
// byte, which picks the sector size) is a raw drive, carved whole by the
// driver; every carved file is then read back with its fragments and size on
// disk. Small inputs are drives smaller than one scan window.
#include "engine/carver/e_uAllFS.h"
#include "tests/fuzz/FuzzVolume.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    RegisterDeepAnalyseCarver();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const int32_t bps = 512 << (data[0] & 3);
    const TFuzzDevice device("fuzz-carve.img", data + 1, size - 1);
    Files.ClearAll();
    Drives.Clear();
    TDriveInfo record = ImageFileRecord("fuzz-carve.img", int64_t(size - 1), bps, dtPhysical);
    record.DriveTypes.Include(dtMounted);
    const int32_t n = Drives.Add(record, false);
    if (n < 0) return 0;
    IsAnalysing = true;
    DeepAnalyseDrive(n);
    IsAnalysing = false;
    IsRecovering = true;
    ReadBackFiles(n, 4 * 1024 * 1024);
    IsRecovering = false;
    Files.ClearAll();
    Drives.Clear();
    return 0;
}
