// A whole Btrfs volume analysed and read back: the fixture image with bytes
// of the fuzz input written over its superblock (system chunk array
// included), its first metadata, or anywhere else. Every file the analysis
// lists is then read through ReadFileData, its fragments and size on disk.
//
// The image comes from tests/fixtures/btrfs.img.zst (zstd must be on the PATH).
#include "engine/btrfs/e_uBtrfs.h"
#include "tests/fuzz/FuzzVolume.h"

namespace {

TFuzzVolume g_volume("fuzz_btrfs_volume", "fuzz-btrfs-volume.img", [] { Btrfs.ClearMemory(); });

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_volume.Load({"btrfs"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    // Kinds: the superblock, 512-byte steps from 22 MiB (the fixture's system
    // chunk, then its first metadata copy), anywhere in 4 KiB steps. The first
    // input byte is not used.
    g_volume.Patch(data, size, 1, [](uint8_t kind, int64_t where, int64_t imageSize) -> int64_t {
        switch (kind % 3) {
        case 0: return 65536 + where % 4096;
        case 1: return ((int64_t(22) << 20) + where * 512) % imageSize;
        default: return (where * 4096) % imageSize;
        }
    });
    const int32_t n = g_volume.Analyse(fsBtrfs, size);
    IsRecovering = true;
    ReadBackFiles(n, 4 * 1024 * 1024);
    g_volume.Finish(n, size);
    return 0;
}
