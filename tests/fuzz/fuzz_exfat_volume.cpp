// A whole exFAT volume analysed and read back: the fixture image with bytes of
// the fuzz input written over its boot sector, its backup, its table, its
// root and first folders, or anywhere else. Every file the analysis lists is
// then read through ReadFileData, its fragments and size on disk.
//
// The image comes from tests/fixtures/exfat.img.zst (zstd must be on the PATH).
#include "engine/exfat/e_uexFAT.h"
#include "tests/fuzz/FuzzVolume.h"

namespace {

TFuzzVolume g_volume("fuzz_exfat_volume", "fuzz-exfat-volume.img", [] { exFAT.ClearMemory(); });

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_volume.Load({"exfat"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    // Kinds: the boot sector, the table (sectors 2048 on), the root and first
    // folders (4096 sectors on), anywhere (in 512-byte steps). The first input
    // byte is not used.
    g_volume.Patch(data, size, 1, [](uint8_t kind, int64_t where, int64_t imageSize) -> int64_t {
        switch (kind % 4) {
        case 0: return where % 512;
        case 1: return 2048 * 512 + where % 65536;
        case 2: return 4096 * 512 + where * 4 % 262144;
        default: return (where * 512) % imageSize;
        }
    });
    const int32_t n = g_volume.Analyse(fsExFAT, size);
    IsRecovering = true;
    ReadBackFiles(n, 4 * 1024 * 1024);
    g_volume.Finish(n, size);
    return 0;
}
