// A whole ReFS volume analysed and read back: one of the two synthetic
// fixture volumes (version 3 or version 1) with bytes of the fuzz input
// written over its volume header, its header copy, its superblock and
// checkpoints, its metadata pages or anywhere else. Every file the analysis
// lists is then read through ReadFileData, its fragments and size on disk.
//
// The images come from tests/fixtures/refs3.img.zst and refs1.img.zst (zstd
// must be on the PATH).
#include "engine/refs/e_uReFS.h"
#include "tests/fuzz/FuzzVolume.h"

namespace {

TFuzzVolume g_volume("fuzz_refs_volume", "fuzz-refs-volume.img", [] { ReFS.ClearMemory(); });

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_volume.Load({"refs3", "refs1"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    // The first byte picks the image. Kinds: 0 the header, 1 the last sector
    // (the header copy), 2 the superblock and checkpoints (blocks 30 on, in
    // 8-byte steps), 3 the metadata pages (in 16-byte steps), 4 anywhere (in
    // 512-byte steps).
    g_volume.Choose(data[0] % g_volume.ImageCount());
    g_volume.Patch(data, size, 1, [](uint8_t kind, int64_t where, int64_t imageSize) -> int64_t {
        switch (kind % 5) {
        case 0: return where % 512;
        case 1: return imageSize - 512 + where % 512;
        case 2: return (30 * 4096 + where * 8) % imageSize;
        case 3: return (30 * 4096 + where * 16) % imageSize;
        default: return (where * 512) % imageSize;
        }
    });
    const int32_t n = g_volume.Analyse(fsReFS, size);
    IsRecovering = true;
    ReadBackFiles(n, 4 * 1024 * 1024);
    g_volume.Finish(n, size);
    return 0;
}
