// ReFS pages met by a full scan outside every volume found: when a volume's
// header, its copy, superblocks and checkpoints are gone, its tree pages still
// carry their own cluster address and object. A container-table page tells
// where its volume starts (its address counted back from where it lies) and
// gives the table that translates the volume's virtual clusters; directory
// leaf pages give entries. Pages of a volume placed so are walked there; the
// rest end in one extra volume without a layout of its own.
#include <algorithm>
#include <map>

#include "engine/e_uAnalyse.h"
#include "engine/e_uDrives.h"
#include "engine/e_uFiles.h"
#include "engine/e_uReadSectors.h"
#include "engine/e_uSubDrives.h"
#include "engine/refs/e_uReFS.h"
#include "foundation/uByteReader.h"
#include "foundation/uMessageLoop.h"

namespace {

constexpr size_t kMaxPages = size_t(1) << 20;
constexpr size_t kMaxVolumes = 64;
// Clusters of 4 KiB: the size a container page found alone is taken to count in.
constexpr int64_t kDefaultClusterBytes = 4096;
constexpr int64_t kPageBytes = 16384;

struct TLooseScan {
    std::vector<TReFSLoosePage> Pages;  // in scan order
} scan;

}  // namespace

bool DecodeReFSLoosePage(std::span<const uint8_t> buf, int64_t at, TReFSLoosePage& out)
{
    out = TReFSLoosePage();
    if (!InBounds(buf.size(), at, 80)) return false;
    if (LoadLe(buf, at, 4) != REFS_TREE_SIGNATURE || LoadLe(buf, at + 8, 4) != 0) return false;
    out.Address = LoadLeSigned(buf, at + 32, 8);
    out.Object = LoadLeSigned(buf, at + 72, 8);
    if (out.Address <= 0) return false;
    if (out.Object == 11 || out.Object == 12)
        out.Kind = TReFSLoosePageKind::Container;
    else if (out.Object >= REFS_ROOT_OBJECT)
        out.Kind = TReFSLoosePageKind::Directory;
    else
        return false;
    return true;
}

bool ReFSLooseVolumeStart(int64_t pageSector, int64_t address, int64_t sectorsPerCluster, int64_t firstSector,
                          int64_t& start)
{
    start = -1;
    if (sectorsPerCluster <= 0 || address <= 0 || address > (pageSector - firstSector) / sectorsPerCluster) return false;
    start = pageSector - address * sectorsPerCluster;
    return start >= firstSector;
}

void ReFSLooseBegin() { scan = TLooseScan(); }

void ReFSPartRecAnalyseSector(const TByteDynArray& buf, int64_t offset, TDriveContext sub, int64_t sector,
                              bool canCheckNewDrive)
{
    if (!canCheckNewDrive) return;
    const int64_t bps = DriveSectorSize(sub.Drive);
    // Sectors larger than half a page hold no page of their own.
    if (bps <= 0 || kPageBytes / bps < 2) return;
    TReFSLoosePage page;
    if (!DecodeReFSLoosePage(buf, offset, page)) return;
    page.Sector = sub.Drive.FirstSector + sector;
    if (PartRecFoundVolumeAt(page.Sector, fsReFS) >= 0 || scan.Pages.size() >= kMaxPages) return;
    scan.Pages.push_back(page);
}

void ReFSLooseEnd(TDriveContext mainContext)
{
    TLooseScan seen;
    std::swap(seen, scan);
    try {
        TDriveInfo& main = mainContext.Drive;
        const int64_t bps = DriveSectorSize(main);
        if (bps <= 0) return;
        std::erase_if(seen.Pages, [](const TReFSLoosePage& p) { return PartRecFoundVolumeAt(p.Sector, fsReFS) >= 0; });
        if (seen.Pages.empty()) return;
        const int64_t spc = kDefaultClusterBytes / std::min<int64_t>(bps, kDefaultClusterBytes);
        const int64_t end = main.FirstSector + main.SectorsCount;

        // Volumes where container pages place them: start -> the first container page's block.
        std::map<int64_t, int64_t> volumes;
        for (const TReFSLoosePage& p : seen.Pages) {
            int64_t start = 0;
            if (p.Kind != TReFSLoosePageKind::Container || volumes.size() >= kMaxVolumes ||
                !ReFSLooseVolumeStart(p.Sector, p.Address, spc, main.FirstSector, start))
                continue;
            volumes.try_emplace(start, p.Address);
        }
        // Each directory page goes to the last volume that starts at or before it; else to the extra one.
        std::map<int64_t, std::vector<int64_t>> leaves;  // volume start (-1: none) -> blocks
        for (const TReFSLoosePage& p : seen.Pages) {
            if (p.Kind != TReFSLoosePageKind::Directory) continue;
            auto it = volumes.upper_bound(p.Sector);
            const int64_t start = it == volumes.begin() ? main.FirstSector : std::prev(it)->first;
            const int64_t key = it == volumes.begin() ? -1 : start;
            if ((p.Sector - start) % spc != 0) continue;
            leaves[key].push_back((p.Sector - start) / spc);
        }
        const uint64_t mainId = main.Identity;
        for (auto& [key, blocks] : leaves) {
            if (!IsAnalysing) return;
            const int32_t mainNumber = Drives.FindByIdentity(mainId);
            if (mainNumber < 0) return;
            const int32_t sub = PartRecAddSubdrive(mainNumber, fsReFS);
            if (Drives.IsWrongNumber(sub)) return;
            TDriveInfo& drive = Drives.List[size_t(sub)];
            drive.FirstSector = key >= 0 ? key : main.FirstSector;
            drive.SectorsCount = end - drive.FirstSector;
            drive.BytesPerSector = int32_t(bps);
            drive.Details().DefaultFirstSector = drive.FirstSector;
            drive.Details().DefaultSectorsCount = drive.SectorsCount;
            TReFSInfo& info = ReFSInfoOf(drive);
            info = TReFSInfo();
            info.SectorsPerCluster = int32_t(spc);
            info.FSMajorVersion = 3;
            info.FSMinorVersion = 1;
            info.VolumeSectors = drive.SectorsCount;
            info.LooseLayout = key >= 0 ? TReFSLooseLayout::Placed : TReFSLooseLayout::Orphans;
            drive.Details().DefaultSectorsPerCluster = spc;
            ReFS.AnalyseLoosePages({drive, sub}, key >= 0 ? volumes[key] : 0, blocks);
        }
    } catch (...) {
    }
}
