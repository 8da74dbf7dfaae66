// FAT file data: live files along their chain, deleted ones from their first
// cluster through the free clusters after it; fragments, size on disk, and the
// first-cluster candidates of deleted FAT32 files.
#include <algorithm>
#include <cstring>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/carver/e_uSignatures.h"
#include "engine/catalog/e_uClusterRuns.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/drives/e_uDrives.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/fat/e_uFAT.h"
#include "foundation/uFunctions.h"
#include "foundation/uMessageLoop.h"
#include "foundation/uOnThrow.h"

namespace {

constexpr int64_t kMaxHighWordCandidates = 512;

// The headers of the signature table's rows for the extension of `name`
// (rows without a header left out); empty when the type has none.
std::vector<const TSignaturePattern*> HeadersOf(const std::string& name)
{
    std::vector<const TSignaturePattern*> headers;
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return headers;
    const std::string ext = "." + LowerCaseAscii(TrimText(name.substr(dot + 1)));
    for (const TSignature& row : FileSignatures().Signatures)
        if (row.Ext == ext && !row.Data.empty()) headers.push_back(&row.Data);
    return headers;
}

// Whether a sector starts with one of the headers (-1: any byte).
bool StartsWithHeader(const std::vector<uint8_t>& sector, const std::vector<const TSignaturePattern*>& headers)
{
    for (const TSignaturePattern* header : headers) {
        if (header->size() > sector.size()) continue;
        bool same = true;
        for (size_t i = 0; i < header->size() && same; ++i) same = (*header)[i] < 0 || (*header)[i] == sector[i];
        if (same) return true;
    }
    return false;
}

}  // namespace

int StartsAsItsType(TDriveInfo& drive, const std::string& name, int64_t cluster)
{
    const std::vector<const TSignaturePattern*> headers = HeadersOf(name);
    const TFATInfo* info = FAT.Volumes.Find(drive);
    const int64_t bps = DriveSectorSize(drive);
    if (headers.empty() || !info || bps <= 0 || cluster < 2 || cluster > info->ClusterCount + 1) return -1;
    std::vector<uint8_t> sector(static_cast<size_t>(bps));
    const int64_t at = drive.FirstSector + info->DataFirstSector + (cluster - 2) * info->SectorsPerCluster;
    if (ReadSectors(&drive, at, 1, sector.data()) < bps) return -1;
    return StartsWithHeader(sector, headers) ? 1 : 0;
}

uint32_t TFAT::GetNextRecoveryCluster(const TDriveInfo& drive, uint32_t cluster)
{
    const TFATInfo* info = Volumes.Find(drive);
    if (!info) return 0;
    const uint32_t next = GetNextCluster(drive, cluster);
    if (next != 0) return next;
    const auto last = static_cast<uint32_t>(info->ClusterCount + 1);
    const uint32_t entry = TableEntry(drive, cluster);
    // The table cannot tell (or a live chain ends): the next cluster in line.
    if (info->FATTable.empty() || entry == FAT_ENTRY_UNKNOWN) return cluster + 1 <= last ? cluster + 1 : 0;
    if (!IsAnalysing && !IsRecovering) return cluster + 1 <= last ? cluster + 1 : 0;
    uint32_t c = cluster;
    for (int64_t step = 0; step <= info->ClusterCount; ++step) {
        c = c + 1 > last ? 2 : c + 1;
        if (c == cluster) return 0;
        if (TableEntry(drive, c) == 0) return c;
    }
    return 0;
}

void TFAT::GetFileData(PDriveInfo drive, TByteDynArray& result, const TFile& file, int64_t start, int64_t size,
                       int32_t incDataSector, TReadReport* report)
{
    if (report) *report = TReadReport{};
    result.clear();
    if (!drive || start < 0 || size <= 0) return;
    const TFileInfo& f = file.FileInfo;
    if (start >= f.aSize) return;
    TFATInfo& info = FATInfoOf(*drive);
    if (info.SectorsPerCluster <= 0 && !GetDriveInfo(drive, true)) return;
    if (info.FATTable.empty() && !info.Damage.TableMissing) FillTable(drive);
    const int64_t bps = drive->BytesPerSector;
    const int64_t spc = info.SectorsPerCluster;
    const int64_t clusterBytes = spc * bps;
    if (clusterBytes <= 0) return;
    int64_t want = std::min(size, f.aSize - start);
    const auto valid = [&](int64_t c) { return c >= 2 && c <= info.ClusterCount + 1; };

    // A live file whose chain only the other copy of the table gives whole
    // is read along it; one whose chain breaks in every copy is read up to
    // the break, and the rest is unreadable.
    const auto first = static_cast<uint32_t>(std::clamp<int64_t>(f.FirstCluster, 0, UINT32_MAX));
    const bool otherCopy = !f.blnDeleted && info.OtherCopyChains.count(first) > 0;
    const auto broken = f.blnDeleted ? info.BrokenChains.end() : info.BrokenChains.find(first);
    const int64_t asked = want;
    if (broken != info.BrokenChains.end()) want = std::clamp<int64_t>(broken->second - start, 0, want);
    const auto unreadableRest = [&](int64_t filled) {
        if (filled >= asked) return;
        result.resize(static_cast<size_t>(asked), 0);
        std::fill(result.begin() + filled, result.end(), uint8_t(0));
        if (report) report->AddUnreadable(filled, asked - filled);
    };
    if (want == 0) {
        unreadableRest(0);
        return;
    }

    const auto next = [&](uint32_t c) {
        return otherCopy ? OtherCopyNext(*drive, c) : GetNextRecoveryCluster(*drive, c);
    };

    // Pieces read in order go on from where the last one stopped; a
    // deleted file is followed through free clusters.
    TClusterCursor& cur = cursor_;
    const int64_t target = start / clusterBytes;
    cur.Resume(drive->Identity, f.FirstCluster, f.aSize, f.blnDeleted, target);
    cur.WalkTo(target, next);
    if (!valid(cur.Cluster)) {
        if (broken != info.BrokenChains.end()) unreadableRest(0);
        return;
    }

    result.resize(static_cast<size_t>(want));
    int64_t filled = 0;
    int64_t offset = start - target * clusterBytes;  // into the current cluster
    while (filled < want && valid(cur.Cluster)) {
        // A run of consecutive clusters is read at once.
        const uint32_t runFirst = cur.Cluster;
        const int64_t runBytes = cur.GrowRun(clusterBytes - offset, clusterBytes, want - filled, next);
        const int64_t firstSector = incDataSector + drive->FirstSector + info.DataFirstSector +
                                    (int64_t(runFirst) - 2) * spc + offset / bps;
        const int64_t skip = offset % bps;
        const int64_t take = std::min(runBytes, want - filled);
        const int64_t sectors = (skip + take + bps - 1) / bps;
        std::vector<uint8_t> buf(static_cast<size_t>(sectors * bps), 0);
        TReadReport piece;
        const int64_t got = firstSector >= 0 ? ReadSectors(drive, firstSector, sectors, buf.data(), &piece) : 0;
        if (got < sectors * bps) {
            // What could not be read is zeros, and counted.
            if (got <= 0) std::fill(buf.begin(), buf.end(), 0);
            info.Damage.UnreadableSectors += (sectors * bps - std::max<int64_t>(got, 0)) / bps;
            if (firstSector < 0) piece.AddUnreadable(0, sectors * bps);
        }
        if (report) report->AddPiece(piece, skip, filled, take);
        std::memcpy(result.data() + filled, buf.data() + skip, static_cast<size_t>(take));
        filled += take;
        offset = 0;
        // On, also when the next piece starts in the next cluster.
        if (filled < want || (start + filled) % clusterBytes == 0) cur.Step(next);
        ProcessMessages();
    }
    result.resize(static_cast<size_t>(filled));
    if (filled == 0) cur = TClusterCursor();
    if (broken != info.BrokenChains.end() && filled == want) unreadableRest(filled);
}

void TFAT::GetFileFragments(PDriveInfo drive, const TFile& file, TFileFragments& result)
{
    result.clear();
    if (!drive) return;
    const TFATInfo& info = FATInfoOf(*drive);
    const int64_t bps = drive->BytesPerSector;
    const int64_t spc = info.SectorsPerCluster;
    if (bps <= 0 || spc <= 0) return;
    const int64_t fileSectors = (file.FileInfo.aSize + bps - 1) / bps;
    AddChainFragments(result, static_cast<uint32_t>(std::clamp<int64_t>(file.FileInfo.FirstCluster, 0, UINT32_MAX)),
                      fileSectors, info.DataFirstSector, spc, info.ClusterCount,
                      [&](uint32_t c) { return GetNextRecoveryCluster(*drive, c); });
}

int64_t TFAT::GetSizeOnDisk(const TDriveInfo& drive, const TFile& file)
{
    const TFATInfo* info = Volumes.Find(drive);
    if (!info) return file.FileInfo.aSize;
    return SizeInWholeClusters(file.FileInfo.aSize, drive.BytesPerSector, info->SectorsPerCluster);
}

void TFAT::ChangeFileFirstCluster(PDriveInfo drive, TFileInfo& f)
{
    // Called from the preview as well as through the reader table: no
    // half-made list of candidates is kept, the entry's own cluster stays.
    TOnThrow dropCandidates([&] { f.FirstClusters.clear(); });
    if (!drive || drive->FileSystem != fsFAT32 || !f.blnDeleted || f.blnFolder || f.aDeepAnalyse ||
        f.FirstCluster > 0xFFFF || f.aSize <= 0 || f.FirstClustersChanged)
        return;
    f.FirstClusters.clear();
    f.FirstClustersChanged = true;
    TFATInfo& info = FATInfoOf(*drive);
    if (info.SectorsPerCluster <= 0 && !GetDriveInfo(drive, true)) return;
    if (info.FATTable.empty() && !info.Damage.TableMissing) FillTable(drive);
    const int64_t bps = drive->BytesPerSector, spc = info.SectorsPerCluster;
    const int64_t clusters = (f.aSize + bps * spc - 1) / (bps * spc);
    const std::vector<const TSignaturePattern*> headers = HeadersOf(f.strName);
    std::vector<uint8_t> sector(static_cast<size_t>(bps));
    const int64_t own = f.FirstCluster;
    const auto readFirstSector = [&](int64_t c) {
        return ReadSectors(drive, drive->FirstSector + info.DataFirstSector + (c - 2) * spc, 1, sector.data()) >= bps;
    };
    // The file's own first cluster, free and starting as its type does, is
    // where it was: a high word that was kept is the usual case. It comes
    // first; the other places that start as its type does are still offered.
    const bool ownFree = own >= 2 && own <= info.ClusterCount + 1 && TableEntry(*drive, static_cast<uint32_t>(own)) == 0;
    if (ownFree && headers.empty()) {
        f.FirstClusters.push_back(own);
        return;
    }
    for (int64_t i = 0; i <= kMaxHighWordCandidates; ++i) {
        const int64_t c = f.FirstCluster + i * 65536;
        if (c > info.ClusterCount + 1) break;
        if (c < 2) continue;
        if (!headers.empty()) {
            // Only a free cluster: a used one holds another file.
            const uint32_t entry = TableEntry(*drive, static_cast<uint32_t>(c));
            if (entry != 0 && entry != FAT_ENTRY_UNKNOWN) continue;
            if (!readFirstSector(c)) break;
            if (StartsWithHeader(sector, headers)) f.FirstClusters.push_back(c);
        } else {
            // The cluster before ends another chain or is free, and the file's clusters are free.
            const uint32_t before = TableEntry(*drive, static_cast<uint32_t>(c - 1));
            bool fits = c - 1 < 2 || before == 0 || (before != FAT_ENTRY_UNKNOWN && before >= BadMark(fsFAT32));
            for (int64_t k = 0; fits && k < clusters && c + k <= info.ClusterCount + 1; ++k)
                fits = TableEntry(*drive, static_cast<uint32_t>(c + k)) == 0;
            if (fits) {
                f.FirstClusters.push_back(c);
                break;
            }
        }
        ProcessMessages();
    }
    if (!f.FirstClusters.empty()) f.FirstCluster = f.FirstClusters.front();
    if (f.FirstCluster == own) return;
    // Moved to where its content starts as its type does: its state is that
    // of the place it is read from now. Moved to free clusters alone, or to
    // one of several places its content fits, it is a guess, never whole.
    f.Overwritten = OverwriteStateOf(*drive, f.FirstCluster, f.aSize);
    if (headers.empty() || f.FirstClusters.size() > 1) f.Overwritten = std::max(f.Overwritten, owPartly);
}

void TFAT::CorrectDeletedFirstClusters(int32_t driveNumber)
{
    if (Drives.IsWrongNumber(driveNumber)) return;
    TDriveInfo& drive = Drives.List[driveNumber];
    const TFATInfo* info = Volumes.Find(drive);
    // Only where clusters past 65,535 exist, and the table tells which are used.
    if (drive.FileSystem != fsFAT32 || !info || info->FATTable.empty() || info->ClusterCount + 1 <= 0xFFFF) return;
    TFile file;
    for (int64_t n = 0; n < Files.Count() && IsAnalysing; ++n) {
        if (Files.DriveNumber(n) != driveNumber || !Files.IsDeleted(n) || Files.IsFolder(n) || Files.Size(n) <= 0)
            continue;
        // A deleted file whose own first cluster is free starts there as far
        // as the listing goes; one whose cluster a chain holds cannot. Only
        // where its type's header tells where it starts is that found now.
        const int64_t own = Files.FirstCluster(n);
        if (own > 0xFFFF || (own >= 2 && own <= info->ClusterCount + 1 && TableEntry(drive, uint32_t(own)) == 0))
            continue;
        if (!Files.Get(n, file) || file.FileInfo.FirstClustersChanged || HeadersOf(file.FileInfo.strName).empty())
            continue;
        ChangeFileFirstCluster(&drive, file.FileInfo);
        Files.SetFileInfo(n, file.FileInfo);
        ProcessMessages();
    }
}

void TFAT::ClearMemory() { cursor_ = TClusterCursor(); }
