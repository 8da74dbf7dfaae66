// A whole FAT volume analysed and read back: one of the FAT12, FAT16 and FAT32
// fixture images (the first input byte chooses) with bytes of the fuzz input
// written over its boot sector, its tables and root, its backup boot sector or
// anywhere else. Every file the analysis lists is then read through
// ReadFileData, its fragments, size on disk and first-cluster correction.
//
// The images come from tests/fixtures/fat{12,16,32}.img.zst (zstd must be on the PATH).
#include "engine/fat/e_uFAT.h"
#include "tests/fuzz/FuzzVolume.h"

namespace {

const TFileSystem kSystems[] = {fsFAT12, fsFAT16, fsFAT32};
TFuzzVolume g_volume("fuzz_fat_volume", "fuzz-fat-volume.img", [] { FAT.ClearMemory(); });

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_volume.Load({"fat12", "fat16", "fat32"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const int which = data[0] % 3;
    g_volume.Choose(which);
    // Kinds: the boot sector, the first 64 KiB (tables and, on FAT12/16, the
    // root), the FAT32 backup boot sector, anywhere (in 512-byte steps).
    g_volume.Patch(data, size, 1, [](uint8_t kind, int64_t where, int64_t imageSize) -> int64_t {
        switch (kind % 4) {
        case 0: return where % 512;
        case 1: return where % 65536;
        case 2: return 6 * 512 + where % 512;
        default: return (where * 512) % imageSize;
        }
    });
    const int32_t n = g_volume.Analyse(kSystems[which], size);
    IsRecovering = true;
    ReadBackFiles(n, 4 * 1024 * 1024);
    g_volume.Finish(n, size);
    return 0;
}
