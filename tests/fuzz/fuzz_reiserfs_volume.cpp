// A whole ReiserFS volume analysed and read back: the formatted fixture
// image with bytes of the fuzz input written over its superblock, its root
// leaf, the start of its journal, or anywhere else. Every file the analysis
// lists is then read through ReadFileData, its fragments and size on disk.
//
// The image comes from tests/fixtures/reiserfs.img.zst (zstd must be on the PATH).
#include "engine/reiserfs/e_uReiserFS.h"
#include "tests/fuzz/FuzzVolume.h"

namespace {

TFuzzVolume g_volume("fuzz_reiserfs_volume", "fuzz-reiserfs-volume.img", [] { ReiserFS.ClearMemory(); });
constexpr int64_t kRootLeaf = 8211 * 4096, kJournal = 18 * 4096;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_volume.Load({"reiserfs"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    // Kinds: the superblock, the root leaf, the journal's first blocks,
    // anywhere (in 512-byte steps). The first input byte is not used.
    g_volume.Patch(data, size, 1, [](uint8_t kind, int64_t where, int64_t imageSize) -> int64_t {
        switch (kind % 4) {
        case 0: return kReiserFSSuperblockOffset + where % 204;
        case 1: return kRootLeaf + where % 4096;
        case 2: return kJournal + where % 65536;
        default: return (where * 512) % imageSize;
        }
    });
    const int32_t n = g_volume.Analyse(fsReiserFS, size);
    IsRecovering = true;
    ReadBackFiles(n, 4 * 1024 * 1024);
    g_volume.Finish(n, size);
    return 0;
}
