// Deleted NTFS files whose clusters were given to other files: their runs
// against the volume's cluster bitmap ($Bitmap), which the driver clears for
// a deleted file's clusters and sets again for whatever takes them.
#include <algorithm>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/ntfs/e_uNTFS.h"
#include "engine/ntfs/ntfs_internal.h"
#include "foundation/uMessageLoop.h"

using namespace ntfs_detail;

namespace {

// Set bits of [first, first + count) in bitmap; clusters past the bitmap's
// end count as unknown, in `unknown`.
int64_t UsedClusters(const std::vector<uint8_t>& bitmap, int64_t known, int64_t first, int64_t count, int64_t& unknown)
{
    int64_t used = 0;
    const int64_t end = first + count;
    const int64_t knownEnd = std::clamp<int64_t>(end, first, known * 8);
    unknown += end - knownEnd;
    for (int64_t c = first; c < knownEnd; ++c) used += (bitmap[static_cast<size_t>(c / 8)] >> (c % 8)) & 1;
    return used;
}

}  // namespace

void TNTFS::MarkReusedDeleted(TDriveContext context)
{
    PDriveInfo drive = &context.Drive;
    std::vector<int64_t> numbers;
    numbers.swap(deletedFiles_);
    if (numbers.empty()) return;
    std::vector<uint8_t> bitmap;
    const int64_t known = ReadClusterBitmap(drive, bitmap);
    const int64_t clusterBytes = int64_t(GetSectorsPerCluster(drive)) * BytesPerSector(*drive);
    if (clusterBytes <= 0) return;
    TFile file;
    TNTFSStream stream;
    for (const int64_t n : numbers) {
        if (!IsAnalysing) return;
        if (!Files.Get(n, file) || file.FileInfo.aDriveNumber != context.Number || !file.FileInfo.blnDeleted ||
            file.FileInfo.blnFolder || file.FileInfo.aSize <= 0 || file.FileInfo.Overwritten == owWhole)
            continue;
        if (!LoadStream(drive, file, ADS_UNNAMED, stream) || stream.Resident) continue;
        // The clusters that hold the file's bytes: sparse runs hold none.
        const int64_t fileClusters = (file.FileInfo.aSize + clusterBytes - 1) / clusterBytes;
        int64_t clusters = 0, used = 0, unknown = 0;
        for (const TNTFSExtent& e : stream.Extents) {
            if (e.Vcn >= fileClusters) break;
            if (e.Lcn < 0 || e.Length <= 0) continue;
            const int64_t count = std::min(e.Length, fileClusters - e.Vcn);
            clusters += count;
            used += UsedClusters(bitmap, known, e.Lcn, count, unknown);
        }
        if (clusters == 0) continue;
        // Clusters the bitmap cannot tell about may be taken too: the file is not offered as whole.
        const TOverwriteState state = used >= clusters ? owWhole : used > 0 || unknown > 0 ? owPartly : owNone;
        if (state > file.FileInfo.Overwritten) Files.SetOverwritten(n, state);
        ProcessMessages();
    }
}
