// A whole HFS+ volume analysed and read back: the patched fixture (journaled
// HFSX, a file of twelve extents, records past a leaf's count) or the clean
// one (whose live files are found again by their key) with bytes of the fuzz
// input written over its header, its catalog, its extents-overflow file or
// anywhere. Every file the analysis lists is then read through ReadFileData,
// its fragments and size on disk.
//
// The images come from tests/fixtures/hfs-patched.img.zst and hfs.img.zst
// (zstd must be on the PATH).
#include "engine/hfs/e_uHFS.h"
#include "tests/fuzz/FuzzVolume.h"

namespace {

TFuzzVolume g_volume("fuzz_hfs_volume", "fuzz-hfs-volume.img", [] { HFS.ClearMemory(); });

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_volume.Load({"hfs-patched", "hfs"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    // Kinds (2 KiB blocks): the header, the catalog (blocks 1 to 40), the
    // extents-overflow file's header node (block 41), anywhere (in 512-byte
    // steps). The first input byte chooses the image.
    g_volume.Choose(data[0] % g_volume.ImageCount());
    g_volume.Patch(data, size, 1, [](uint8_t kind, int64_t where, int64_t imageSize) -> int64_t {
        switch (kind % 4) {
        case 0: return 1024 + where % 512;
        case 1: return 2048 + where * 2 % (40 * 2048);
        case 2: return 41 * 2048 + where % 2048;
        default: return (where * 512) % imageSize;
        }
    });
    const int32_t n = g_volume.Analyse(fsHFS, size);
    IsRecovering = true;
    ReadBackFiles(n, 4 * 1024 * 1024);
    g_volume.Finish(n, size);
    return 0;
}
