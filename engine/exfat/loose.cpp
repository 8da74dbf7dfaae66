// exFAT folders met by a full scan outside every volume found: a volume whose
// boot region and root are lost still holds its folders' clusters. The
// cluster size and the heap's place follow from two folders (each taken to
// follow the cluster just before the first one its first entry set names);
// folders met before that wait, and are walked once it is known. Inside a
// volume found and walked, the folder clusters its walk did not reach are
// walked as its lost folders.
#include <algorithm>
#include <bit>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/drives/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/discovery/e_uSubDrives.h"
#include "engine/exfat/e_uexFAT.h"
#include "foundation/uByteReader.h"
#include "foundation/uMessageLoop.h"

namespace {

// Folder sectors kept while the geometry is unknown.
constexpr size_t kMaxWaitingSectors = 1 << 20;
constexpr int64_t kMaxClusterBytes = int64_t(1) << 25;
// Cluster numbers an exFAT volume can use.
constexpr int64_t kMaxClusters = 0xFFFFFFF5;

}  // namespace

TexFATLooseStatus DecodeExFATFolderStart(std::span<const uint8_t> buf, int64_t at, TexFATFolderStart& out)
{
    out = TexFATFolderStart();
    TexFATFileEntry file;
    TexFATStreamEntry stream;
    if (!DecodeExFATFileEntry(buf, at, file) || !DecodeExFATStreamEntry(buf, at + EXFAT_ENTRY_SIZE, stream) ||
        !InBounds(buf.size(), at, 3 * EXFAT_ENTRY_SIZE))
        return TexFATLooseStatus::NotAFolder;
    // A file entry, its stream extension and a name entry, live or deleted alike.
    if (ExFATEntryKind(file.Type) != EXFAT_TYPE_FILE || ExFATEntryKind(buf[size_t(at + EXFAT_ENTRY_SIZE)]) != EXFAT_TYPE_STREAM ||
        ExFATEntryKind(buf[size_t(at + 2 * EXFAT_ENTRY_SIZE)]) != EXFAT_TYPE_NAME)
        return TexFATLooseStatus::NotAFolder;
    const uint8_t secondary = file.SecondaryCount;
    if (secondary < 2 || secondary > 18) return TexFATLooseStatus::NotAFolder;
    if (stream.NameLength == 0 || stream.NameLength > (secondary - 1) * EXFAT_NAME_CHARS_PER_ENTRY)
        return TexFATLooseStatus::NotAFolder;
    out.Deleted = !ExFATEntryInUse(file.Type);
    out.NamedCluster = stream.FirstCluster;
    return out.NamedCluster >= 2 ? TexFATLooseStatus::Ok : TexFATLooseStatus::NoNamedCluster;
}

bool InferExFATGeometry(int64_t lastSector, uint32_t lastCluster, int64_t sector, uint32_t cluster,
                        int64_t bytesPerSector, TexFATGeometry& out)
{
    out = TexFATGeometry();
    if (lastSector < 0 || sector <= lastSector || bytesPerSector <= 0 || lastCluster < 2 || cluster < 2) return false;
    const uint32_t e = cluster - lastCluster;  // wraps when the clusters go down: then no multiple fits
    if (e == 0) return false;
    const int64_t d = sector - lastSector;
    if (d % int64_t(e) != 0) return false;
    const int64_t g = d / int64_t(e);
    if (g < 2 || g > 65536 || !std::has_single_bit(uint64_t(g)) || g * bytesPerSector > kMaxClusterBytes) return false;
    // The folder lies in the cluster before the first one it names.
    const int64_t dataFirst = sector - (int64_t(cluster) - 3) * g;
    if (dataFirst < 0) return false;
    out.SectorsPerCluster = g;
    out.DataFirstSector = dataFirst;
    return true;
}

namespace {

bool GeometryKnown(const TexFATInfo& info) { return info.SectorsPerCluster > 0; }

// Walks the cluster at `sector` (relative to the drive) when the geometry places one there.
void WalkAt(TDriveContext drive, int64_t sector)
{
    const TexFATInfo& info = ExFATInfoOf(drive.Drive);
    const int64_t spc = info.SectorsPerCluster;
    if (spc <= 0 || sector < info.DataFirstSector || (sector - info.DataFirstSector) % spc != 0) return;
    const int64_t cluster = (sector - info.DataFirstSector) / spc + 2;
    if (cluster > info.ClusterCount + 1) return;
    exFAT.WalkLooseFolder(drive, uint32_t(cluster));
}

void SetGeometry(TDriveContext drive, const TexFATGeometry& g)
{
    TexFATInfo& info = ExFATInfoOf(drive.Drive);
    info.SectorsPerCluster = int32_t(g.SectorsPerCluster);
    info.DataFirstSector = g.DataFirstSector;
    info.ClusterCount = std::clamp<int64_t>((drive.Drive.SectorsCount - g.DataFirstSector) / g.SectorsPerCluster, 0,
                                            kMaxClusters);
    // No allocation table is known: chains are read as consecutive clusters.
    info.FATCount = 0;
    info.FATFirstSector = 0;
    info.FATSize = 0;
    info.RootDirFirstCluster = 0;
    info.RootDirFirstSector = 0;
    info.LooseLayout = true;
}

// The folders that waited, walked now that the geometry is known.
void Reanalyse(TDriveContext drive)
{
    std::vector<int64_t> waiting;
    waiting.swap(ExFATInfoOf(drive.Drive).WaitingSectors);
    for (const int64_t s : waiting) {
        WalkAt(drive, s);
        ProcessMessages();
        if (!IsAnalysing) break;
    }
}

// A folder cluster inside a volume the scan found and walked: one its walk
// did not reach is a lost folder of that volume.
void WalkInFoundVolume(int64_t deviceSector)
{
    const int32_t main = PartRecInfo.MainDrive;
    if (Drives.IsWrongNumber(main)) return;
    for (const int32_t s : Drives.List[size_t(main)].SubDrives) {
        if (Drives.IsWrongNumber(s)) continue;
        TDriveInfo& d = Drives.List[size_t(s)];
        const TexFATInfo* info = exFAT.Volumes.Find(d);
        if (d.FileSystem != fsExFAT || !info || info->LooseLayout || info->WalkReached.empty() ||
            deviceSector < d.FirstSector || deviceSector - d.FirstSector >= d.SectorsCount)
            continue;
        WalkAt({d, s}, deviceSector - d.FirstSector);
        return;
    }
}

}  // namespace

void ExFATLooseFolder(const TByteDynArray& buf, int64_t offset, TDriveContext scanned, int64_t sector)
{
    TexFATFolderStart start;
    const TexFATLooseStatus status = DecodeExFATFolderStart(buf, offset, start);
    if (status == TexFATLooseStatus::NotAFolder) return;
    const int64_t deviceSector = scanned.Drive.FirstSector + sector;
    if (PartRecFoundVolumeAt(deviceSector, fsExFAT) >= 0) {
        WalkInFoundVolume(deviceSector);
        return;
    }
    const int32_t number = PartRecPlaceholder(fsExFAT);
    if (Drives.IsWrongNumber(number)) return;
    TDriveInfo& placeholder = Drives.List[size_t(number)];
    const TDriveContext drive{placeholder, number};
    const int64_t relative = deviceSector - placeholder.FirstSector;
    if (relative < 0 || relative >= placeholder.SectorsCount) return;
    TexFATInfo& info = ExFATInfoOf(placeholder);
    if (GeometryKnown(info)) {
        // A volume bound to this drive keeps its own layout: only loose ones are walked here.
        if (info.LooseLayout) WalkAt(drive, relative);
        return;
    }
    if (info.WaitingSectors.size() < kMaxWaitingSectors) info.WaitingSectors.push_back(relative);
    if (status != TexFATLooseStatus::Ok) return;
    TexFATGeometry geometry;
    if (info.LastSector > 0 &&
        InferExFATGeometry(info.LastSector, uint32_t(info.LastCluster), relative, start.NamedCluster,
                           DriveSectorSize(placeholder), geometry)) {
        SetGeometry(drive, geometry);
        Reanalyse(drive);
        return;
    }
    // Equal clusters keep the pair: a later folder may still match it.
    if (uint32_t(info.LastCluster) == start.NamedCluster && info.LastSector > 0) return;
    info.LastSector = relative;
    info.LastCluster = start.NamedCluster;
}

void ExFATPartRecDoAfterAnalyse(TDriveContext main)
{
    // What the scan looked its folder clusters up in goes with it.
    for (const int32_t s : main.Drive.SubDrives) {
        if (Drives.IsWrongNumber(s)) continue;
        if (TexFATInfo* info = exFAT.Volumes.Find(Drives.List[size_t(s)])) {
            std::vector<bool>().swap(info->WalkReached);
            std::vector<TDeletedPlace>().swap(info->WalkPlaces);
            info->LostPlaces.clear();
        }
    }
}
