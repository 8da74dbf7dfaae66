// ReFS pages met by a full scan outside every volume found: when a volume's
// header, its copy, superblocks and checkpoints are gone, its tree pages still
// carry their own cluster address and object. A version 2+ container-table
// page tells where its volume starts (its address counted back from where it
// lies, in clusters a probe of its children confirms) and gives the table
// that translates the volume's virtual clusters; a version 1 page's address
// is its block from the volume's start. Volume-information pages name the
// volumes; directory leaf pages give entries. Pages of a volume placed so are
// walked there; the rest end in one extra volume without a layout of its own.
#include <algorithm>
#include <map>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/discovery/e_uSubDrives.h"
#include "engine/refs/e_uReFS.h"
#include "foundation/uByteReader.h"
#include "foundation/uMessageLoop.h"

namespace {

constexpr size_t kMaxPages = size_t(1) << 20;
constexpr size_t kMaxVolumeInfos = 4096;
constexpr size_t kMaxVolumes = 64;
// Clusters of 4 KiB: the size a container page is taken to count in when no probe tells.
constexpr int64_t kDefaultClusterBytes = 4096;
// Version 2+ pages are a cluster long when clusters are larger than 16 KiB.
constexpr int64_t kLargestPage = 65536;
// Cluster sizes in sectors, in the order they are tried.
constexpr int64_t kProbes[] = {8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536, 1, 2, 4};

struct TLooseScan {
    std::vector<TReFSLoosePage> Pages;  // in scan order
    std::vector<TReFSLooseVolumeInfo> Infos;
} scan;

// A volume the pages place.
struct TLooseVolume {
    uint8_t Version = 3;
    int64_t SectorsPerCluster = 0;
    int64_t ContainerBlock = 0;  // version 2+: the first container page met
    int64_t Sectors = 0;
    std::vector<int64_t> Leaves;  // clusters from the volume's start
};

std::span<const uint8_t> PageBytes(std::span<const uint8_t> buf, int64_t at, int64_t most)
{
    if (at < 0 || at >= static_cast<int64_t>(buf.size())) return {};
    return buf.subspan(size_t(at), size_t(std::min<int64_t>(most, static_cast<int64_t>(buf.size()) - at)));
}

}  // namespace

bool DecodeReFSLoosePage(std::span<const uint8_t> buf, int64_t at, TReFSLoosePage& out)
{
    out = TReFSLoosePage();
    TReFSPageHeader h;
    int64_t headerSize = 0;
    std::span<const uint8_t> page;
    if (DecodeReFSPageHeaderV3(buf, at, REFS_SIG_TREE, h) == TReFSPageStatus::Ok) {
        out.Version = 3;
        headerSize = REFS_PAGE_HEADER_V3;
        page = PageBytes(buf, at, kLargestPage);
    } else if (DecodeReFSPageHeaderV1(buf, at, true, h) == TReFSPageStatus::Ok) {
        out.Version = 1;
        headerSize = REFS_PAGE_HEADER_V1;
        page = PageBytes(buf, at, REFS_PAGE_BYTES);
    } else {
        return false;
    }
    out.Address = h.Address;
    out.Object = h.Object;
    if (out.Address <= 0) return false;
    if ((out.Object == 11 || out.Object == 12) && out.Version == 3)
        out.Kind = TReFSLoosePageKind::Container;
    else if (out.Object == 0x500 || out.Object == 0x501)
        out.Kind = TReFSLoosePageKind::VolumeInfo;
    else if (out.Object >= REFS_ROOT_OBJECT)
        out.Kind = TReFSLoosePageKind::Directory;
    else
        return false;
    TReFSNode node;
    // A version 1 page has no signature: its node must read as well.
    if (!ReadReFSNode(page, headerSize, node)) return out.Version == 3;
    out.Level = node.Level;
    if (out.Kind == TReFSLoosePageKind::Container && node.Level > 0) {
        for (const TReFSRow& r : ReadReFSRows(page, node)) {
            if (r.Deleted || out.ChildCount >= std::size(out.Children)) break;
            const int64_t child = ReFSChildBlock({page.subspan(size_t(r.Start), size_t(r.Size))});
            if (child > 0) out.Children[out.ChildCount++] = child;
        }
    }
    return true;
}

bool DecodeReFSLooseVolumeInfo(std::span<const uint8_t> buf, int64_t at, const TReFSLoosePage& page,
                               TReFSLooseVolumeInfo& out)
{
    out = TReFSLooseVolumeInfo();
    if (page.Kind != TReFSLoosePageKind::VolumeInfo) return false;
    const bool v1 = page.Version == 1;
    const std::span<const uint8_t> bytes = PageBytes(buf, at, v1 ? REFS_PAGE_BYTES : kLargestPage);
    TReFSNode node;
    if (!ReadReFSNode(bytes, v1 ? REFS_PAGE_HEADER_V1 : REFS_PAGE_HEADER_V3, node) || node.Level != 0) return false;
    out.Sector = page.Sector;
    out.Version = page.Version;
    bool haveInfo = false;
    for (const TReFSRow& r : ReadReFSRows(bytes, node)) {
        const TReFSVolumeInfoRow row = DecodeReFSVolumeInfoRow({bytes.subspan(size_t(r.Start), size_t(r.Size))});
        if (row.Key == REFS_VOLUME_NAME_KEY && out.Name.empty()) out.Name = row.Name;
        if (row.Key == REFS_VOLUME_INFO_KEY && row.HasVersion && !haveInfo) {
            haveInfo = true;
            out.MajorVersion = row.MajorVersion;
            out.MinorVersion = row.MinorVersion;
            out.CreationTime = row.CreationTime;
        }
        if (!out.Name.empty() && haveInfo) break;
    }
    return !out.Name.empty();
}

bool ReFSLooseVolumeStart(int64_t pageSector, int64_t address, int64_t sectorsPerCluster, int64_t firstSector,
                          int64_t& start)
{
    start = -1;
    if (sectorsPerCluster <= 0 || address <= 0 || address > (pageSector - firstSector) / sectorsPerCluster) return false;
    start = pageSector - address * sectorsPerCluster;
    return start >= firstSector;
}

int64_t ReFSProbeSectorsPerCluster(const TReFSLoosePage& page, int64_t firstSector,
                                   const std::function<bool(int64_t sector, std::vector<uint8_t>& buf)>& readPage)
{
    if (page.Kind != TReFSLoosePageKind::Container || page.Version == 1 || page.Level == 0) return 0;
    std::vector<uint8_t> buf;
    for (uint8_t i = 0; i < page.ChildCount; ++i) {
        const int64_t child = page.Children[i];
        for (const int64_t q : kProbes) {
            int64_t start = 0;
            if (!ReFSLooseVolumeStart(page.Sector, page.Address, q, firstSector, start)) continue;
            if (child > (INT64_MAX / 4 - start) / q) continue;
            if (!readPage(start + child * q, buf)) continue;
            TReFSLoosePage found;
            if (DecodeReFSLoosePage(buf, 0, found) && found.Kind == TReFSLoosePageKind::Container &&
                found.Address == child)
                return q;
        }
    }
    return 0;
}

int64_t ReFSPairedSectorsPerCluster(const TReFSLoosePage& page, std::span<const TReFSLoosePage> containers,
                                    int64_t firstSector)
{
    if (page.Kind != TReFSLoosePageKind::Container || page.Version == 1) return 0;
    for (const int64_t q : kProbes) {
        int64_t start = 0, other = 0;
        if (!ReFSLooseVolumeStart(page.Sector, page.Address, q, firstSector, start)) continue;
        for (const TReFSLoosePage& p : containers)
            if (p.Kind == TReFSLoosePageKind::Container && p.Address != page.Address &&
                ReFSLooseVolumeStart(p.Sector, p.Address, q, firstSector, other) && other == start)
                return q;
    }
    return 0;
}

void ReFSLooseBegin() { scan = TLooseScan(); }

void ReFSPartRecAnalyseSector(const TByteDynArray& buf, int64_t offset, TDriveContext sub, int64_t sector,
                              bool canCheckNewDrive)
{
    if (!canCheckNewDrive) return;
    const int64_t bps = DriveSectorSize(sub.Drive);
    // Sectors larger than half a page hold no page of their own.
    if (bps <= 0 || REFS_PAGE_BYTES / bps < 2) return;
    TReFSLoosePage page;
    if (!DecodeReFSLoosePage(buf, offset, page)) return;
    page.Sector = sub.Drive.FirstSector + sector;
    if (PartRecFoundVolumeAt(page.Sector, fsReFS) >= 0) return;
    if (page.Kind == TReFSLoosePageKind::VolumeInfo) {
        TReFSLooseVolumeInfo info;
        if (scan.Infos.size() < kMaxVolumeInfos && DecodeReFSLooseVolumeInfo(buf, offset, page, info))
            scan.Infos.push_back(std::move(info));
        return;
    }
    if (scan.Pages.size() < kMaxPages) scan.Pages.push_back(page);
}

void ReFSLooseEnd(TDriveContext mainContext)
{
    TLooseScan seen;
    std::swap(seen, scan);
    TDriveInfo& main = mainContext.Drive;
    const int64_t bps = DriveSectorSize(main);
    if (bps <= 0 || REFS_PAGE_BYTES / bps < 2) return;
    std::erase_if(seen.Pages, [](const TReFSLoosePage& p) { return PartRecFoundVolumeAt(p.Sector, fsReFS) >= 0; });
    if (seen.Pages.empty()) return;
    const int64_t defaultSpc = kDefaultClusterBytes / std::min<int64_t>(bps, kDefaultClusterBytes);
    const int64_t blockSpc = REFS_PAGE_BYTES / bps;
    const int64_t end = main.FirstSector + main.SectorsCount;

    std::map<int64_t, TLooseVolume> volumes;  // by first sector
    // Version 2+: container pages place their volume; internal ones confirm the cluster size first.
    const auto readPage = [&](int64_t sector, std::vector<uint8_t>& buf) {
        ProcessMessages();
        if (!IsAnalysing || sector < main.FirstSector || sector > end - REFS_PAGE_BYTES / bps) return false;
        buf.assign(size_t(REFS_PAGE_BYTES), 0);
        return ReadSectors(&main, sector, REFS_PAGE_BYTES / bps, buf.data()) > 0;
    };
    std::vector<TReFSLoosePage> containers;
    for (const TReFSLoosePage& p : seen.Pages)
        if (p.Kind == TReFSLoosePageKind::Container && p.Level == 0 && containers.size() < kMaxVolumes * 4)
            containers.push_back(p);
    std::vector<int64_t> probed;  // cluster sizes the probes confirmed
    for (const bool internal : {true, false}) {
        for (const TReFSLoosePage& p : seen.Pages) {
            if (p.Kind != TReFSLoosePageKind::Container || (p.Level > 0) != internal || volumes.size() >= kMaxVolumes)
                continue;
            int64_t spc = 0, start = 0;
            if (internal) {
                spc = ReFSProbeSectorsPerCluster(p, main.FirstSector, readPage);
                if (!IsAnalysing) return;
                if (spc > 0 && std::find(probed.begin(), probed.end(), spc) == probed.end()) probed.push_back(spc);
            } else {
                // A leaf of a volume an internal page placed already, else one another container page agrees with.
                for (const int64_t q : probed)
                    if (ReFSLooseVolumeStart(p.Sector, p.Address, q, main.FirstSector, start) && volumes.count(start))
                        spc = q;
                if (spc <= 0) spc = ReFSPairedSectorsPerCluster(p, containers, main.FirstSector);
            }
            if (spc <= 0) spc = defaultSpc;
            if (!ReFSLooseVolumeStart(p.Sector, p.Address, spc, main.FirstSector, start)) continue;
            volumes.try_emplace(start, TLooseVolume{3, spc, p.Address, 0, {}});
        }
    }
    // Version 1: every directory page names its volume's start by its own address.
    for (const TReFSLoosePage& p : seen.Pages) {
        int64_t start = 0;
        if (p.Version != 1 || p.Kind != TReFSLoosePageKind::Directory || volumes.size() >= kMaxVolumes ||
            !ReFSLooseVolumeStart(p.Sector, p.Address, blockSpc, main.FirstSector, start))
            continue;
        volumes.try_emplace(start, TLooseVolume{1, blockSpc, 0, 0, {}});
    }
    for (auto it = volumes.begin(); it != volumes.end(); ++it) {
        const auto next = std::next(it);
        it->second.Sectors = (next == volumes.end() ? end : next->first) - it->first;
    }
    // Each directory page goes to its volume: version 1 by its address, version 2+ to the last
    // volume of that layout that starts at or before it; else to the extra one.
    TLooseVolume orphans{3, defaultSpc, 0, end - main.FirstSector, {}};
    for (const TReFSLoosePage& p : seen.Pages) {
        if (p.Kind != TReFSLoosePageKind::Directory) continue;
        if (p.Version == 1) {
            int64_t start = 0;
            if (!ReFSLooseVolumeStart(p.Sector, p.Address, blockSpc, main.FirstSector, start)) continue;
            const auto it = volumes.find(start);
            if (it != volumes.end() && it->second.Version == 1) it->second.Leaves.push_back(p.Address);
            continue;
        }
        TLooseVolume* target = &orphans;
        int64_t start = main.FirstSector;
        for (auto& [first, v] : volumes)
            if (first <= p.Sector && v.Version == 3) {
                target = &v;
                start = first;
            }
        if ((p.Sector - start) % target->SectorsPerCluster != 0) continue;
        target->Leaves.push_back((p.Sector - start) / target->SectorsPerCluster);
    }
    if (!orphans.Leaves.empty()) volumes.emplace(-1, std::move(orphans));

    const uint64_t mainId = main.Identity;
    for (auto& [key, v] : volumes) {
        if (!IsAnalysing) return;
        if (v.Leaves.empty()) continue;
        const int32_t mainNumber = Drives.FindByIdentity(mainId);
        if (mainNumber < 0) return;
        const int32_t sub = PartRecAddSubdrive(mainNumber, fsReFS);
        if (Drives.IsWrongNumber(sub)) return;
        TDriveInfo& drive = Drives.List[size_t(sub)];
        TDriveInfo& parent = Drives.List[size_t(mainNumber)];
        drive.FirstSector = key >= 0 ? key : parent.FirstSector;
        drive.SectorsCount = v.Sectors;
        drive.BytesPerSector = int32_t(bps);
        drive.Details().DefaultFirstSector = drive.FirstSector;
        drive.Details().DefaultSectorsCount = drive.SectorsCount;
        TReFSInfo& info = ReFSInfoOf(drive);
        info = TReFSInfo();
        info.SectorsPerCluster = int32_t(v.SectorsPerCluster);
        info.FSMajorVersion = v.Version == 1 ? 1 : 3;
        info.FSMinorVersion = v.Version == 1 ? 2 : 1;
        info.VolumeSectors = drive.SectorsCount;
        info.LooseLayout = key < 0 ? TReFSLooseLayout::Orphans
                         : v.Version == 1 ? TReFSLooseLayout::Addressed
                                          : TReFSLooseLayout::Placed;
        drive.Details().DefaultSectorsPerCluster = v.SectorsPerCluster;
        if (key >= 0) {
            // The latest volume-information page inside the volume names it.
            for (auto it = seen.Infos.rbegin(); it != seen.Infos.rend(); ++it) {
                if (it->Version != v.Version || it->Sector < key || it->Sector - key >= v.Sectors) continue;
                drive.VolumeName = it->Name;
                if (it->MajorVersion > 0 && (it->MajorVersion > 1) == (v.Version > 1)) {
                    info.FSMajorVersion = it->MajorVersion;
                    info.FSMinorVersion = it->MinorVersion;
                }
                break;
            }
        }
        ReFS.AnalyseLoosePages({drive, sub}, v.ContainerBlock, v.Leaves);
        // Pages that only looked like a volume's leave no volume behind.
        if (IsAnalysing && Drives.IsEmpty(sub)) DeleteDrive(sub);
    }
}
