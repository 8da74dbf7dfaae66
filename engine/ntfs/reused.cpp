// Deleted NTFS files whose clusters were given to other files: their runs
// against the volume's cluster bitmap ($Bitmap), which the driver clears for
// a deleted file's clusters and sets again for whatever takes them, against
// the runs the records in use hold (a bitmap can be stale), and against the
// runs of deleted files made later (one deleted in its turn after it was
// written over them leaves them free).
#include <algorithm>
#include <unordered_set>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/catalog/e_uClusterRuns.h"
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

using TLiveRun = TNTFS::TLiveRun;

// Sorts the runs by cluster and joins those that touch or overlap, so that
// they are disjoint.
void MergeRuns(std::vector<TLiveRun>& runs)
{
    std::sort(runs.begin(), runs.end(), [](const TLiveRun& a, const TLiveRun& b) { return a.Lcn < b.Lcn; });
    size_t kept = 0;
    for (const TLiveRun& r : runs) {
        if (kept > 0 && r.Lcn <= runs[kept - 1].Lcn + runs[kept - 1].Length) {
            TLiveRun& last = runs[kept - 1];
            last.Length = std::max(last.Length, r.Lcn + r.Length - last.Lcn);
        } else {
            runs[kept++] = r;
        }
    }
    runs.resize(kept);
}

// Clusters of [first, first + count) that the disjoint sorted runs hold.
int64_t HeldClusters(const std::vector<TLiveRun>& runs, int64_t first, int64_t count)
{
    const int64_t end = first + count;
    auto it = std::upper_bound(runs.begin(), runs.end(), first, [](int64_t c, const TLiveRun& r) { return c < r.Lcn; });
    if (it != runs.begin()) --it;
    int64_t held = 0;
    for (; it != runs.end() && it->Lcn < end; ++it)
        held += std::max<int64_t>(0, std::min(end, it->Lcn + it->Length) - std::max(first, it->Lcn));
    return held;
}

}  // namespace

void TNTFS::AddLiveRuns(std::span<const uint8_t> buf, int64_t start, int64_t recordSize, int64_t maxCluster,
                        TLiveRunScratch& scratch, std::vector<TLiveRun>& out)
{
    if (start < 0 || recordSize <= 0 || start + recordSize > static_cast<int64_t>(buf.size())) return;
    const auto raw = buf.subspan(static_cast<size_t>(start), static_cast<size_t>(recordSize));
    // A header flag first: most records of a walk need no copy.
    TNTFSRecordHeader header;
    if (!DecodeRecordHeader(raw, 0, header) || !header.InUse()) return;
    scratch.Record.assign(raw.begin(), raw.end());
    if (CheckMFTRecord(scratch.Record, header) != TRecordStatus::Ok || !header.InUse()) return;
    ForEachAttribute(scratch.Record, recordSize, header.FirstAttributeOffset,
                     [&](const TNTFSAttributeHeader& attribute, std::span<const uint8_t> bytes) {
                         if (!attribute.NonResident) return true;
                         scratch.Runs.clear();
                         AppendRunList(bytes, maxCluster, scratch.Runs);
                         for (const TNTFSRun& run : scratch.Runs)
                             if (run.Lcn >= 0 && run.Length > 0) out.push_back({run.Lcn, run.Length});
                         return true;
                     });
}

void TNTFS::MarkReusedDeleted(TDriveContext context)
{
    PDriveInfo drive = &context.Drive;
    std::vector<int64_t> numbers;
    numbers.swap(deletedFiles_);
    std::vector<TLiveRun> live;
    live.swap(liveRuns_);
    if (numbers.empty()) return;
    MergeRuns(live);
    std::vector<uint8_t> bitmap;
    const int64_t known = ReadClusterBitmap(drive, bitmap);
    const int64_t clusterBytes = int64_t(GetSectorsPerCluster(drive)) * BytesPerSector(*drive);
    if (clusterBytes <= 0) return;
    TFile file;
    TNTFSStream stream;
    // Each run of each deleted file, for the deleted files set against each other.
    std::vector<TDeletedPlace> places;
    std::unordered_set<int64_t> records;  // a record listed under several names gives its runs once
    for (const int64_t n : numbers) {
        if (!IsAnalysing) return;
        if (!Files.Get(n, file) || file.FileInfo.aDriveNumber != context.Number || !file.FileInfo.blnDeleted ||
            file.FileInfo.blnFolder || file.FileInfo.aSize <= 0)
            continue;
        if (!LoadStream(drive, file, ADS_UNNAMED, stream) || stream.Resident) continue;
        // The clusters that hold the file's bytes: sparse runs hold none.
        const int64_t fileClusters = (file.FileInfo.aSize + clusterBytes - 1) / clusterBytes;
        int64_t clusters = 0, used = 0, unknown = 0;
        const bool firstName = records.insert(file.FileInfo.FirstCluster).second;
        for (const TNTFSExtent& e : stream.Extents) {
            if (e.Vcn >= fileClusters) break;
            if (e.Lcn < 0 || e.Length <= 0) continue;
            const int64_t count = std::min(e.Length, fileClusters - e.Vcn);
            clusters += count;
            if (firstName) {
                const TTimeStamp& t = file.FileInfo.TimeStamp;
                places.push_back({n, e.Lcn, e.Lcn + count, t.dtCreated != 0 ? t.dtCreated : t.dtModified, owNone, false});
            }
            int64_t unknownHere = 0;
            const int64_t marked = UsedClusters(bitmap, known, e.Lcn, count, unknownHere);
            const int64_t held = HeldClusters(live, e.Lcn, count);
            used += std::max(marked, held);
            unknown += held >= count ? 0 : unknownHere;
        }
        if (clusters == 0) continue;
        // Clusters the bitmap cannot tell about may be taken too: the file is not offered as whole.
        const TOverwriteState state = used >= clusters ? owWhole : used > 0 || unknown > 0 ? owPartly : owNone;
        if (state > file.FileInfo.Overwritten) Files.SetOverwritten(n, state);
        ProcessMessages();
    }
    if (!IsAnalysing) return;
    // Runs a later deleted file lies on.
    MarkOverlappingDeleted(std::move(places), [&](int64_t n, TOverwriteState state) {
        if (Files.Get(n, file) && state > file.FileInfo.Overwritten) Files.SetOverwritten(n, state);
    });
}
