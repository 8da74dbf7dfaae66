// A whole UFS volume analysed and read back: the UFS1 (little-endian) or
// UFS2 (big-endian) fixture image, the first input byte chooses, with bytes
// of the fuzz input written over its superblock, its first group's header and
// inode table, its first directories and files, or anywhere else. Every file
// the analysis lists is then read through ReadFileData, its fragments and
// size on disk.
//
// The images come from tests/fixtures/ufs1.img.zst and ufs2-be.img.zst (zstd must be on the PATH).
#include "engine/ufs/e_uUFS.h"
#include "tests/fuzz/FuzzVolume.h"

namespace {

const TFileSystem kSystems[] = {fsUFS1, fsUFS2};
TFuzzVolume g_volume("fuzz_ufs_volume", "fuzz-ufs-volume.img", [] { UFS.ClearMemory(); });

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_volume.Load({"ufs1", "ufs2-be"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const int which = data[0] % 2;
    g_volume.Choose(which);
    // Kinds: the superblock, the first group's header and inode table, the
    // first directories and files, anywhere (in 512-byte steps).
    g_volume.Patch(data, size, 1, [](uint8_t kind, int64_t where, int64_t imageSize) -> int64_t {
        switch (kind % 4) {
        case 0: return kUFS1SuperblockOffset + where % 1376;
        case 1: return 16384 + where % 81920;
        case 2: return 98304 + where * 4 % 262144;
        default: return (where * 512) % imageSize;
        }
    });
    const int32_t n = g_volume.Analyse(kSystems[which], size);
    IsRecovering = true;
    ReadBackFiles(n, 4 * 1024 * 1024);
    g_volume.Finish(n, size);
    return 0;
}
