// A whole APFS container analysed and read back: mkapfs's container with
// bytes of the fuzz input written over its superblock, checkpoint, object
// maps, volume superblock, trees or anywhere. An odd kind byte gives the
// patched block its checksum again, so that damage inside valid-looking
// objects reaches the object maps and the tree walk. Every file the analysis
// lists is then read through ReadFileData, its fragments and size on disk.
//
// The image comes from tests/fixtures/apfs.img.zst (zstd must be on the PATH).
#include "engine/apfs/e_uAPFS.h"
#include "tests/fuzz/FuzzVolume.h"

namespace {

TFuzzVolume g_volume("fuzz_apfs_volume", "fuzz-apfs-volume.img", [] { APFS.ClearMemory(); });

constexpr int64_t kBlock = 4096;
// The object blocks of the fixture: the container superblock, the checkpoint
// map and superblock copy, the ephemeral objects, the container's object map
// and its tree, the volume superblock, its object map and tree, the root,
// extent-reference and snapshot trees.
constexpr int64_t kObjects[] = {0, 1, 2, 65, 66, 67, 68, 20000, 20001, 20002, 20003, 20004, 20005, 20006, 20007};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_volume.Load({"apfs"});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    std::vector<int64_t> touched;
    g_volume.Patch(data, size, 1, [&](uint8_t kind, int64_t where, int64_t imageSize) -> int64_t {
        // Kinds 0 to 14 (the kind byte halved, modulo 16): an object; 15: anywhere.
        const int which = kind / 2 % 16;
        const int64_t block = which == 15 ? where % (imageSize / kBlock) : kObjects[which];
        if (kind & 1) touched.push_back(block);
        return std::min(block * kBlock + where % kBlock, imageSize - 1);
    });
    for (const int64_t block : touched) {
        const std::vector<uint8_t>& image = g_volume.Image();
        const std::span<const uint8_t> object(image.data() + block * kBlock, kBlock);
        const uint64_t sum = APFSChecksum(object);
        uint8_t stored[8];
        for (int k = 0; k < 8; ++k) stored[k] = static_cast<uint8_t>(sum >> (8 * k));
        g_volume.Overwrite(block * kBlock, stored, sizeof stored);
    }
    const int32_t n = g_volume.Analyse(fsAPFS, size);
    IsRecovering = true;
    ReadBackFiles(n, 4 * 1024 * 1024);
    g_volume.Finish(n, size);
    return 0;
}
