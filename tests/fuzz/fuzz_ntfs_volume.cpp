// A whole NTFS volume analysed and read back: the fixture image with bytes of
// the fuzz input written over its boot sector, its MFT or anywhere else. Every
// file the analysis lists is then read through ReadFileData, its fragments,
// streams and size on disk.
//
// The image comes from tests/fixtures/ntfs-basic.img.zst (zstd must be on the
// PATH), or from the file NTFS_FUZZ_IMAGE names.
#include "engine/ntfs/e_uNTFS.h"
#include "tests/fuzz/FuzzVolume.h"

namespace {

TFuzzVolume g_volume("fuzz_ntfs_volume", "fuzz-ntfs-volume.img", [] { NTFS.ClearMemory(); });
int64_t g_mftOffset = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_volume.Load({"ntfs-basic"}, "NTFS_FUZZ_IMAGE");
    const std::vector<uint8_t>& image = g_volume.Image();
    int64_t mftCluster = 0;
    std::memcpy(&mftCluster, image.data() + 48, 8);
    g_mftOffset = mftCluster * image[13] * 512;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Kinds: the boot sector, the first 64 MFT records, the backup boot
    // sector, anywhere (in 256-byte steps).
    g_volume.Patch(data, size, 0, [](uint8_t kind, int64_t where, int64_t imageSize) -> int64_t {
        switch (kind % 5) {
        case 0: return where % 512;
        case 1:
        case 2: return g_mftOffset + where % (64 * 1024);
        case 3: return imageSize - 512 + where % 512;
        default: return (where * 256) % imageSize;
        }
    });
    // Every other pair of input lengths walks the MFT on helper threads.
    NTFS.WalkThreads = (size / 2) % 2 ? 2 : 0;
    const int32_t n = g_volume.Analyse(fsNTFS, size);

    // Every listed file read in the writer's pieces, each stream, with a bound
    // on the bytes per run.
    int64_t budget = 8 * 1024 * 1024;
    for (int64_t i = 0; i < Files.Count() && i < 4096 && budget > 0; ++i) {
        const TFile file = Files.Get(i);
        if (file.FileInfo.aDriveNumber != n) continue;
        TADSDynArray rows;
        FillADS(file, rows);
        for (int32_t stream = -1; stream < static_cast<int32_t>(std::min<size_t>(rows.size(), 8)); ++stream) {
            ReadInPieces(file, stream, stream < 0 ? file.FileInfo.aSize : rows[stream].aSize, budget);
            NTFS.ClearMemory();
        }
        TFileFragments fragments;
        bool resident = false;
        GetFileFragments(file, fragments, resident, -1);
        (void)NTFS.GetSizeOnDisk(&Drives.List[n], file);
        budget -= 4096;
    }

    g_volume.Finish(n, size);
    return 0;
}
