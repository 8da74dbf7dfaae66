// A whole ext4 volume analysed and read back: the fixture image with bytes
// of the fuzz input written over its superblock, its group descriptors, the
// start of its inode tables and directories, its journal, or anywhere else.
// Every file the analysis lists is then read through ReadFileData, its
// fragments and size on disk.
//
// The image comes from tests/fixtures/ext4.img.zst (zstd must be on the PATH).
#include "engine/ext/e_uExtX.h"
#include "tests/fuzz/FuzzVolume.h"

namespace {

TFuzzVolume g_volume("fuzz_ext_volume", "fuzz-ext-volume.img", [] { ExtX.ClearMemory(); });

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_volume.Load({"ext4"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    // Kinds (the fixture has 1 KiB blocks): the superblock, the descriptors
    // (block 2 on), the first 256 KiB (bitmaps, inode tables, first
    // folders), anywhere (in 1 KiB steps). The first input byte is not used.
    g_volume.Patch(data, size, 1, [](uint8_t kind, int64_t where, int64_t imageSize) -> int64_t {
        switch (kind % 4) {
        case 0: return 1024 + where % 1024;
        case 1: return 2048 + where % 4096;
        case 2: return where * 4 % 262144;
        default: return (where * 1024) % imageSize;
        }
    });
    const int32_t n = g_volume.Analyse(fsExt4, size);
    IsRecovering = true;
    ReadBackFiles(n, 4 * 1024 * 1024);
    g_volume.Finish(n, size);
    return 0;
}
