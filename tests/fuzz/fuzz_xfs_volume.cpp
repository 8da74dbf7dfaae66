// A whole XFS volume analysed and read back: the v5 or v4 fixture image, the
// first input byte chooses, with bytes of the fuzz input written over its
// superblock, group 0's free-space and inode headers, its first inode chunk
// and directories, or anywhere else. Every file the analysis lists is then
// read through ReadFileData, its fragments and size on disk.
//
// The images come from tests/fixtures/xfs5.img.zst and xfs4.img.zst (zstd must be on the PATH).
#include "engine/xfs/e_uXFS.h"
#include "tests/fuzz/FuzzVolume.h"

namespace {

TFuzzVolume g_volume("fuzz_xfs_volume", "fuzz-xfs-volume.img", [] { XFS.ClearMemory(); });

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_volume.Load({"xfs5", "xfs4"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    g_volume.Choose(data[0] % 2);
    // Kinds: the superblock, the headers of group 0 (free space, inodes,
    // free list), the first inode chunk and directories, anywhere (in
    // 512-byte steps).
    g_volume.Patch(data, size, 1, [](uint8_t kind, int64_t where, int64_t imageSize) -> int64_t {
        switch (kind % 4) {
        case 0: return where % 512;
        case 1: return 512 + where % 1536;
        case 2: return 65536 + where * 4 % 262144;
        default: return (where * 512) % imageSize;
        }
    });
    const int32_t n = g_volume.Analyse(fsXFS, size);
    IsRecovering = true;
    ReadBackFiles(n, 4 * 1024 * 1024);
    g_volume.Finish(n, size);
    return 0;
}
