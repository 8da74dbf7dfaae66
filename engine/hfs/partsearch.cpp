// HFS+ share of the partition search of a full scan: a volume header, or its
// copy near the volume's end, names a volume when its catalog lies where it
// says; catalog leaves met anywhere on the disk give the deleted files of the
// volume that holds them, or of a new volume when none does.
#include <algorithm>

#include "engine/e_uAnalyse.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uReadSectors.h"
#include "engine/e_uSubDrives.h"
#include "engine/hfs/e_uHFS.h"

namespace {
// Leaf nodes kept by one scan at most.
constexpr size_t kMaxPartRecNodes = 1 << 20;
// Block size taken for a volume made of loose leaves alone.
constexpr int64_t kOrphanBlockSize = 4096;

// Whether the volume starting at device sector `start` has its catalog's header node where the header says.
bool CatalogAt(TDriveInfo& drive, int64_t bps, int64_t start, const THFSInfo& info)
{
    if (info.Catalog.Extents.empty()) return false;
    TByteDynArray head;
    const int64_t at = start * bps + int64_t(info.Catalog.Extents.front().Start) * info.BlockSize;
    if (!PartRecReadBytes(drive, at, 512, head)) return false;
    THFSTreeHeader tree;
    return ReadHFSNodeDescriptor(head, 0).Kind == 1 && ReadHFSTreeHeader(head, 14, tree);
}

bool Contains(const TDriveInfo& d, int64_t sector)
{
    return sector >= d.FirstSector && sector - d.FirstSector < d.SectorsCount;
}
}  // namespace

bool HFSPartRecProbe(const TByteDynArray& buf, int64_t offset, TDriveContext scanned, int64_t sector,
                     TDriveInfo& candidate)
{
    try {
        const int64_t bps = DriveSectorSize(scanned.Drive);
        THFSInfo info;
        if (bps <= 0 || !DecodeHFSVolumeHeader(buf, offset + 1024, bps, info)) return false;
        if (info.TotalBlocks > INT64_MAX / info.BlockSize / 2) return false;
        const int64_t volumeBytes = info.TotalBlocks * info.BlockSize;
        const int64_t here = scanned.Drive.FirstSector + sector;
        // This sector starts the volume, or holds the copy 1024 bytes before its end.
        int64_t starts[2] = {here, -1};
        const int64_t end = here * bps + 2048;
        if (end >= volumeBytes && (end - volumeBytes) % bps == 0) starts[1] = (end - volumeBytes) / bps;
        for (const int64_t start : starts) {
            if (start < scanned.Drive.FirstSector || !CatalogAt(scanned.Drive, bps, start, info)) continue;
            candidate.FileSystem = fsHFS;
            candidate.FirstSector = start;
            candidate.SectorsCount = volumeBytes / bps;
            return true;
        }
    } catch (...) {
    }
    return false;
}

void THFS::PartRecDoBeforeAnalyse() { PartRecNodes.clear(); }

void THFS::PartRecAnalyseSectors(const TByteDynArray& buf, TDriveContext context, int64_t firstSector)
{
    try {
        const int64_t bps = DriveSectorSize(context.Drive);
        if (bps <= 0) return;
        const std::span<const uint8_t> view(buf);
        for (int64_t o = 0; o + 14 <= static_cast<int64_t>(buf.size()); o += bps) {
            const THFSNodeDescriptor d = ReadHFSNodeDescriptor(view, o);
            if (d.Kind != -1 || d.Height != 1 || d.Records <= 0 || PartRecNodes.size() >= kMaxPartRecNodes) continue;
            TPartRecNode node;
            node.Sector = firstSector + o / bps;
            // Catalog nodes are 4 KiB and up; the node's records are what its parse accepts.
            ParseHFSLeafRecords(view, o + 14, true, true, d.Records, 8192 - 14 - 2 * int64_t(d.Records),
                                node.Sector, node.Collected);
            if (!node.Collected.Entries.empty()) PartRecNodes.push_back(std::move(node));
        }
    } catch (...) {
    }
}

void THFS::PartRecDoAfterAnalyse(TDriveContext context)
{
    try {
        const uint64_t mainId = context.Drive.Identity;
        std::vector<TPartRecNode> nodes = std::move(PartRecNodes);
        PartRecNodes.clear();
        if (nodes.empty()) return;
        const auto volumes = [&] {
            std::vector<int32_t> found;
            const int32_t main = Drives.FindByIdentity(mainId);
            if (main < 0) return found;
            for (const int32_t s : Drives.List[main].SubDrives)
                if (!Drives.IsWrongNumber(s) && Drives.List[s].FileSystem == fsHFS) found.push_back(s);
            return found;
        };
        // A node inside the catalog of a volume that was walked holds live records.
        const auto inCatalog = [&](int32_t v, int64_t sector) {
            const TDriveInfo& d = Drives.List[v];
            const THFSInfo* info = Volumes.Find(d);
            const int64_t bps = d.BytesPerSector > 0 ? d.BytesPerSector : DriveSectorSize(d);
            if (!info || info->BlockSize <= 0 || bps <= 0) return false;
            for (const THFSExtent& e : info->Catalog.Extents) {
                const int64_t first = d.FirstSector + int64_t(e.Start) * info->BlockSize / bps;
                if (sector >= first && sector < first + int64_t(e.Count) * info->BlockSize / bps) return true;
            }
            return false;
        };
        std::vector<int32_t> known = volumes();
        bool orphans = false;
        for (const TPartRecNode& node : nodes) {
            bool held = false;
            for (const int32_t v : known) held = held || Contains(Drives.List[v], node.Sector);
            orphans = orphans || !held;
        }
        if (orphans) {
            const int32_t main = Drives.FindByIdentity(mainId);
            const int32_t d = main >= 0 ? PartRecAddSubdrive(main, fsHFS) : -1;
            if (d >= 0) {
                TDriveInfo& drive = Drives.List[d];
                THFSInfo& info = HFSInfoOf(drive);
                const int64_t bps = std::max<int64_t>(1, DriveSectorSize(drive));
                info.BlockSize = kOrphanBlockSize;
                info.TotalBlocks = drive.SectorsCount * bps / kOrphanBlockSize;
                info.SectorsPerBlock = kOrphanBlockSize / bps;
                drive.Analysed = aiFull;
                known = volumes();
                // The new volume is the last one: the nodes that no other holds go to it.
                std::rotate(known.begin(), known.end() - 1, known.end());
            }
        }
        for (TPartRecNode& node : nodes) {
            for (const int32_t v : known) {
                if (Drives.IsWrongNumber(v) || !Contains(Drives.List[v], node.Sector)) continue;
                if (inCatalog(v, node.Sector)) break;
                const int64_t relative = node.Sector - Drives.List[v].FirstSector;
                THFSCollected c = node.Collected;
                for (TFile& e : c.Entries) {
                    e.FileInfo.FirstClusters.clear();
                    e.FileInfo.JournalPosition = relative;
                }
                ReportCollected(v, true, c);
                break;
            }
        }
    } catch (...) {
    }
}
