// The XFS log pass over a damaged log: the fixture volume whose log holds the
// creation of files deleted afterwards, with bytes of the fuzz input written
// over its log (record headers, operation headers, buffer and inode items),
// over its superblock's log fields, or anywhere in the log. The volume is
// analysed (the tree walk and the log pass) and every listed file read back.
//
// The image comes from tests/fixtures/xfs5log.img.zst (zstd must be on the PATH).
#include "engine/xfs/e_uXFS.h"
#include "tests/fuzz/FuzzVolume.h"

namespace {

TFuzzVolume g_volume("fuzz_xfs_log", "fuzz-xfs-log.img", [] { XFS.ClearMemory(); });
int64_t g_log = 0;       // the log's first byte in the image
int64_t g_logBytes = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_volume.Load({"xfs5log"});
    TXFSInfo info;
    if (!DecodeXFSSuperblock(g_volume.Image(), 0, info)) std::abort();
    g_log = XFSLinearBlock(info, info.JournalBlock) * info.BlockSize;
    g_logBytes = info.JournalSize * info.BlockSize;
    if (g_log <= 0 || g_logBytes <= 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    // Kinds: the first 64 KiB of the log (its first records), the log
    // fields of the superblock (start at 48, size at 96), anywhere in the
    // log in 512-byte steps. The first input byte is not used.
    g_volume.Patch(data, size, 1, [](uint8_t kind, int64_t where, int64_t) -> int64_t {
        switch (kind % 3) {
        case 0: return g_log + where % 65536;
        case 1: return where % 2 == 0 ? 48 + where / 2 % 8 : 96 + where / 2 % 4;
        default: return g_log + (where * 512) % g_logBytes;
        }
    });
    const int32_t n = g_volume.Analyse(fsXFS, size);
    IsRecovering = true;
    ReadBackFiles(n, 4 * 1024 * 1024);
    g_volume.Finish(n, size);
    return 0;
}
