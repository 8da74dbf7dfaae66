// NTFS records met by a full scan outside every volume found: when a volume's
// boot sectors, its MFT's first records and their mirror are all gone, the
// rest of its MFT still names its files and their parents. The scan notes
// where such records and index blocks lie; at its end those still outside
// every volume found become files of the scan's NTFS sub-drive. A boot
// sector (or its copy) whose MFT puts those records where they lie gives the
// volume's start, length and cluster size; else they follow from index
// blocks: a folder's record maps its index allocation to clusters, and each
// of its blocks, found on the disk, says which VCN it is.
#include <algorithm>
#include <bit>
#include <map>
#include <unordered_map>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/discovery/e_uSubDrives.h"
#include "engine/ntfs/e_uNTFS.h"
#include "engine/ntfs/ntfs_internal.h"
#include "foundation/uMessageLoop.h"

using namespace ntfs_detail;

namespace {

// Bounds of what a scan keeps.
constexpr size_t kMaxRecords = size_t(1) << 22;
constexpr size_t kMaxBlocks = size_t(1) << 16;
constexpr size_t kMaxFolders = size_t(1) << 16;
constexpr size_t kMaxFolderRuns = 256;
constexpr int64_t kMaxMFTNumbers = int64_t(1) << 22;
constexpr int64_t kMaxClusterNumber = int64_t(1) << 40;
// Records read back at once at the end.
constexpr int64_t kReadBackBytes = 256 * 1024;
// Records after a numbered one are numbered by their distance up to this many sectors.
constexpr int64_t kNumberingSectors = 1024;

struct TBlockSeen {
    int64_t Folder = -1;
    int64_t Vcn = 0;
    int64_t DeviceByte = 0;
};

constexpr size_t kMaxBootCandidates = 256;

struct TLooseScan {
    std::vector<int64_t> Records;  // device bytes, in scan order
    std::vector<TBlockSeen> Blocks;
    std::vector<TNTFSBootCandidate> Boots;
} scan;

// The raw record of `size` bytes at device byte `at`, read back through a
// window of the records that follow it.
class TRecordReader {
public:
    explicit TRecordReader(TDriveInfo& drive) : drive_(drive) {}
    bool Get(int64_t at, int64_t size, std::vector<uint8_t>& out)
    {
        if (at < first_ || at + size > first_ + int64_t(window_.size())) {
            const int64_t bps = DriveSectorSize(drive_);
            if (bps <= 0 || size > kReadBackBytes) return false;
            const int64_t sector = at / bps;
            const int64_t count = kReadBackBytes / bps;
            window_.assign(size_t(count * bps), 0);
            const int64_t got = ReadSectors(&drive_, sector, count, window_.data());
            window_.resize(size_t(std::max<int64_t>(got, 0)));
            first_ = sector * bps;
            if (at + size > first_ + int64_t(window_.size())) return false;
        }
        out.assign(window_.begin() + (at - first_), window_.begin() + (at - first_ + size));
        return true;
    }

private:
    TDriveInfo& drive_;
    std::vector<uint8_t> window_;
    int64_t first_ = -1;
};

// What a record's header and attributes say before it is filed.
struct TLooseRecord {
    int64_t DeviceByte = 0;
    int64_t Number = -1;  // its own number; -1 when its header has none
};

// A folder's index allocation ($I30) starting at VCN 0, and its index block size.
bool FolderRuns(std::vector<uint8_t> record, TNTFSIndexPlace& place)
{
    TNTFSRecordHeader header;
    if (!IsUsableRecord(CheckMFTRecord(record, header)) || !header.IsFolder()) return false;
    bool found = false;
    ForEachAttribute(record, int64_t(record.size()), [&](const TNTFSAttributeHeader& h, std::span<const uint8_t> a) {
        if (h.Type == NTFS_ATTR_INDEX_ROOT) {
            TNTFSIndexRoot root;
            if (DecodeIndexRoot(ResidentValue(h, a), 0, root) && root.IndexRecordSize >= 512 &&
                root.IndexRecordSize <= 65536)
                place.IndexBlockBytes = root.IndexRecordSize;
        } else if (h.Type == NTFS_ATTR_INDEX_ALLOCATION && h.NonResident && h.FirstVcn == 0) {
            place.Runs = DecodeRunList(a, kMaxClusterNumber);
            if (place.Runs.size() > kMaxFolderRuns) place.Runs.resize(kMaxFolderRuns);
            found = !place.Runs.empty();
        }
        return true;
    });
    return found;
}

void AddMFTPosition(TNTFSInfo& info, int64_t number, int64_t sector)
{
    if (number < 0 || sector < 0) return;
    auto& list = info.PartRecMFTStructure;
    const auto it = std::lower_bound(list.begin(), list.end(), number,
                                     [](const TPartRecMFT& p, int64_t n) { return p.MFTNumber < n; });
    if (it != list.end() && it->MFTNumber == number) return;
    list.insert(it, TPartRecMFT{number, sector});
}

}  // namespace

bool InferNTFSGeometry(const std::vector<TNTFSIndexPlace>& places, int64_t sectorBytes, int64_t firstByte,
                       TNTFSGeometry& out)
{
    out = TNTFSGeometry();
    if (sectorBytes <= 0) return false;
    int64_t bestCount = 0, bestCluster = 0, bestStart = 0;
    bool tie = false;
    for (int64_t c = std::max<int64_t>(512, sectorBytes); c <= NTFS_MAX_CLUSTER_BYTES; c *= 2) {
        std::map<int64_t, int64_t> starts;
        for (const TNTFSIndexPlace& p : places) {
            // VCNs of index blocks count clusters, or 512-byte units when a cluster is larger than a block.
            const int64_t unit = c <= p.IndexBlockBytes ? c : 512;
            if (p.Vcn < 0 || p.Vcn > kMaxClusterNumber || p.DeviceByte < 0) continue;
            const int64_t inStream = p.Vcn * unit;
            const int64_t vcn = inStream / c;
            for (const TNTFSRun& r : p.Runs) {
                if (r.Lcn < 0 || vcn < r.Vcn || vcn >= r.Vcn + r.Length) continue;
                const int64_t lcn = r.Lcn + (vcn - r.Vcn);
                if (lcn > (int64_t(1) << 50) / c) break;
                const int64_t start = p.DeviceByte - lcn * c - inStream % c;
                if (start >= firstByte && start % sectorBytes == 0) ++starts[start];
                break;
            }
        }
        for (const auto& [start, count] : starts) {
            if (count > bestCount) {
                bestCount = count, bestCluster = c, bestStart = start;
                tie = false;
            } else if (count == bestCount) {
                tie = true;
            }
        }
    }
    if (bestCount < 2 || tie) return false;
    out.ClusterBytes = bestCluster;
    out.VolumeByte = bestStart;
    return true;
}

void NTFSLooseBegin() { scan = TLooseScan(); }

void NTFSLooseNoteBoot(const TNTFSBootCandidate& candidate)
{
    if (scan.Boots.size() >= kMaxBootCandidates) return;
    for (const TNTFSBootCandidate& b : scan.Boots)
        if (b.VolumeByte == candidate.VolumeByte && b.MFTByte == candidate.MFTByte && b.ClusterBytes == candidate.ClusterBytes)
            return;
    scan.Boots.push_back(candidate);
}

int32_t MatchNTFSBootCandidate(const std::vector<TNTFSBootCandidate>& candidates,
                               const std::vector<std::pair<int64_t, int64_t>>& records)
{
    int32_t best = -1;
    int64_t bestCount = 1;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const TNTFSBootCandidate& c = candidates[i];
        if (c.RecordBytes <= 0 || c.VolumeBytes <= 0 || c.VolumeByte < 0) continue;
        const int64_t mft = c.VolumeByte + c.MFTByte, end = c.VolumeByte + c.VolumeBytes;
        int64_t count = 0;
        for (const auto& [number, at] : records)
            count += number >= 0 && number <= kMaxMFTNumbers && at < end && at == mft + number * c.RecordBytes;
        if (count > bestCount) {
            bestCount = count;
            best = int32_t(i);
        }
    }
    return best;
}

void NTFSLooseNote(std::span<const uint8_t> sector, int64_t offset, int64_t deviceByte, int64_t bytesPerSector)
{
    // Index blocks start sectors; records may start any 512-byte piece.
    TNTFSIndexBlockHead head;
    if (DecodeIndexBlockHead(sector, offset, head) == TIndexBlockStatus::Ok) {
        if (scan.Blocks.size() < kMaxBlocks && PartRecFoundVolumeAt(deviceByte / bytesPerSector, fsNTFS) < 0)
            scan.Blocks.push_back({head.Folder, head.Vcn, deviceByte});
        return;
    }
    for (int64_t k = 0; k < std::max<int64_t>(1, bytesPerSector / 512); ++k) {
        const int64_t at = offset + k * 512;
        if (!HasRecordSignature(sector, at)) continue;
        if (scan.Records.size() >= kMaxRecords) return;
        if (PartRecFoundVolumeAt((deviceByte + k * 512) / bytesPerSector, fsNTFS) >= 0) return;
        scan.Records.push_back(deviceByte + k * 512);
    }
}

void NTFSLooseEnd(TDriveContext mainContext)
{
    TLooseScan seen;
    std::swap(seen, scan);
    TDriveInfo& main = mainContext.Drive;
    const int64_t bps = DriveSectorSize(main);
    if (bps <= 0) return;
    // What volumes found later in the scan hold is theirs.
    const auto outside = [&](int64_t deviceByte) { return PartRecFoundVolumeAt(deviceByte / bps, fsNTFS) < 0; };
    std::erase_if(seen.Records, [&](int64_t at) { return !outside(at); });
    std::erase_if(seen.Blocks, [&](const TBlockSeen& b) { return !outside(b.DeviceByte); });
    if (seen.Records.empty()) return;

    // First look: each record's own number and record size, and the folders' index allocations.
    TRecordReader reader(main);
    std::vector<TLooseRecord> records;
    std::unordered_map<int64_t, TNTFSIndexPlace> folders;
    int64_t recordSize = 0;
    std::vector<uint8_t> raw;
    for (const int64_t at : seen.Records) {
        TNTFSRecordHeader header;
        if (!reader.Get(at, 512, raw) || !DecodeRecordHeader(raw, 0, header)) continue;
        if (recordSize == 0 && ValidRecordSize(header.AllocatedSize)) recordSize = header.AllocatedSize;
        if (int64_t(header.AllocatedSize) != recordSize || header.IsExtension()) continue;
        records.push_back({at, header.RecordNumber});
        TNTFSIndexPlace place;
        if (header.RecordNumber >= 0 && header.IsFolder() && folders.size() < kMaxFolders &&
            reader.Get(at, recordSize, raw) && FolderRuns(raw, place))
            folders[header.RecordNumber] = std::move(place);
        ProcessMessages();
        if (!IsAnalysing) return;
    }
    if (records.empty()) return;

    // The cluster size and the volume's start from the index blocks of those folders.
    std::vector<TNTFSIndexPlace> places;
    for (const TBlockSeen& b : seen.Blocks) {
        const auto it = folders.find(b.Folder);
        if (it == folders.end()) continue;
        TNTFSIndexPlace p = it->second;
        p.Vcn = b.Vcn;
        p.DeviceByte = b.DeviceByte;
        places.push_back(std::move(p));
    }
    // A boot sector whose MFT holds these records gives the volume whole; else the index blocks place it.
    std::vector<std::pair<int64_t, int64_t>> numbered;
    for (const TLooseRecord& r : records)
        if (r.Number >= 0) numbered.emplace_back(r.Number, r.DeviceByte);
    std::erase_if(seen.Boots, [&](const TNTFSBootCandidate& b) {
        return b.VolumeByte < main.FirstSector * bps || b.VolumeByte % bps != 0 || b.ClusterBytes % bps != 0 ||
               b.RecordBytes != recordSize;
    });
    const int32_t boot = MatchNTFSBootCandidate(seen.Boots, numbered);
    TNTFSGeometry geometry;
    const bool placed = boot >= 0 || (InferNTFSGeometry(places, bps, main.FirstSector * bps, geometry) &&
                                      geometry.VolumeByte <= records.front().DeviceByte);
    if (boot >= 0) {
        geometry.ClusterBytes = seen.Boots[size_t(boot)].ClusterBytes;
        geometry.VolumeByte = seen.Boots[size_t(boot)].VolumeByte;
    }

    // The sub-drive that takes the loose records: the scan's open NTFS one, or a new one.
    const int32_t sub = PartRecLooseSubDrive(mainContext.Number, fsNTFS);
    if (sub < 0) return;
    TDriveInfo& drive = Drives.List[size_t(sub)];
    const TDriveContext context{drive, sub};
    NTFS.DoBeforeAnalyse(context);
    TNTFSInfo& info = NTFSInfoOf(drive);
    info.MFTRecordSize = int32_t(recordSize);
    if (placed) {
        const int64_t end = main.FirstSector + main.SectorsCount;
        drive.FirstSector = geometry.VolumeByte / bps;
        drive.SectorsCount = end - drive.FirstSector;
        if (boot >= 0) {
            const TNTFSBootCandidate& b = seen.Boots[size_t(boot)];
            drive.SectorsCount = std::min(drive.SectorsCount, b.VolumeBytes / bps);
            info.MFTFirstSector = b.MFTByte / bps;
            info.MFTMirrFirstSector = b.MFTMirrByte / bps;
        }
        drive.Details().DefaultFirstSector = drive.FirstSector;
        drive.Details().DefaultSectorsCount = drive.SectorsCount;
        info.SectorsPerCluster = int32_t(geometry.ClusterBytes / bps);
        drive.Details().DefaultSectorsPerCluster = info.SectorsPerCluster;
    }
    info.LooseRecords = true;
    info.LooseGeometry = placed;

    // The records into the catalog, each at its place on the sub-drive.
    const int64_t sectorsPerRecord = std::max<int64_t>(1, recordSize / bps);
    int64_t lastNumber = -1, lastSector = 0;
    TFileArray files;
    std::string volumeName;
    const int64_t total = int64_t(records.size());
    for (int64_t i = 0; i < total; ++i) {
        const TLooseRecord& r = records[size_t(i)];
        const int64_t relative = r.DeviceByte / bps - drive.FirstSector;
        if (relative < 0 || !reader.Get(r.DeviceByte, recordSize, raw)) continue;
        bool extension = false;
        files.clear();
        const TRecordStatus status = NTFS.AnalyseMFTRecord(&drive, raw, 0, true, files, extension, volumeName, -1,
                                                           relative, int32_t(r.DeviceByte % bps), false);
        if (!IsUsableRecord(status) || extension || files.empty()) continue;
        // Its own number; else one its index root told; else by its distance from the last numbered one.
        int64_t number = r.Number >= 0 ? r.Number : files[0].FileInfo.FirstCluster;
        TFirstClusterInfo known = fciNormal;
        if (number < 0 && lastNumber >= 0 && relative - lastSector >= 0 && relative - lastSector < kNumberingSectors) {
            number = lastNumber + (relative - lastSector) / sectorsPerRecord;
            known = fciUnknown;
        } else if (number >= 0) {
            lastNumber = number;
            lastSector = relative;
            AddMFTPosition(info, number, relative);
            if (number < kMaxMFTNumbers) {
                if (int64_t(info.MFTStructure.size()) <= number) info.MFTStructure.resize(size_t(number + 1));
                info.MFTStructure[size_t(number)] = {relative, int32_t(r.DeviceByte % bps)};
            }
        }
        for (TFile& file : files) {
            file.FileInfo.aDriveNumber = sub;
            file.FileInfo.FirstCluster = number;
            file.FileInfo.FirstClusterInfo = known;
            if (number < 0) {
                NTFS.AddUnknownFirstClusterFile(&drive, file);
                continue;
            }
            if (number == NTFS_MFT_ROOT) continue;
            NTFS.SetRootParent(context, file);
            Files.Add(file.FileInfo, file.ParentCluster, true);
        }
        if (OnAnalyseProgress && i % 1024 == 0) OnAnalyseProgress(double(i) / double(total));
        ProcessMessages();
        if (!IsAnalysing) return;
    }
}

void NTFSAddParkedFiles(TDriveContext mainContext)
{
    const uint64_t mainId = mainContext.Drive.Identity;
    const std::vector<int32_t> subs = mainContext.Drive.SubDrives;
    for (const int32_t sub : subs) {
        if (Drives.IsWrongNumber(sub)) continue;
        TDriveInfo& drive = Drives.List[size_t(sub)];
        if (drive.FileSystem != fsNTFS) continue;
        TNTFSInfo& info = NTFSInfoOf(drive);
        std::vector<TUnknownFirstClusterFile> parked;
        parked.swap(info.UnknownFirstClusterFiles);
        if (parked.empty()) continue;
        const TDriveContext context{drive, sub};
        const int64_t sectorsPerRecord = std::max<int64_t>(1, info.MFTRecordSize / std::max(1, BytesPerSector(drive)));
        for (size_t i = 0; i < parked.size(); ++i) {
            const TUnknownFirstClusterFile& u = parked[i];
            TFile file;
            TFileInfo& f = file.FileInfo;
            TFiles::ClearInfo(f, sub);
            f.blnFolder = u.blnFolder;
            f.blnDeleted = u.blnDeleted;
            f.FirstSector = u.FirstSector;
            f.OffsetInSector = u.OffsetInSector;
            f.aSize = u.aSize;
            f.DefaultSize = u.aSize;
            f.DataStartingSector = u.DataStartingSector;
            f.strName = u.strName;
            f.Atributes.blnReadOnly = u.Atributes & 1;
            f.Atributes.blnHidden = u.Atributes & 2;
            f.Atributes.blnSystem = u.Atributes & 4;
            f.Atributes.blnArchive = u.Atributes & 8;
            f.Atributes.blnCompressed = u.Atributes & 16;
            f.Atributes.blnEncrypted = u.Atributes & 32;
            f.TimeStamp.dtCreated = u.TimeStamp[0];
            f.TimeStamp.dtModified = u.TimeStamp[1];
            f.TimeStamp.dtAccessed = u.TimeStamp[2];
            f.TimeStamp.dtMetadataModified = u.TimeStamp[3];
            // Numbered from the last numbered record at or before it, else kept under its own key.
            f.FirstCluster = CLUSTER_NTFS_UNKNOWN_MFT;
            f.FirstClusterInfo = fciUnknown;
            const TPartRecMFT* before = nullptr;
            for (const TPartRecMFT& p : info.PartRecMFTStructure)
                if (p.SectorNumber > 0 && p.SectorNumber <= u.FirstSector &&
                    (!before || p.SectorNumber >= before->SectorNumber))
                    before = &p;
            if (before && u.FirstSector >= 0) f.FirstCluster = before->MFTNumber + (u.FirstSector - before->SectorNumber) / sectorsPerRecord;
            file.ParentCluster = u.ParentCluster;
            NTFS.SetRootParent(context, file);
            bool ramFull = false;
            Files.Add(f, file.ParentCluster, ramFull, false);
            if (ramFull) break;
            if (OnAnalyseProgress && i % 1024 == 0) OnAnalyseProgress(double(i) / double(parked.size()));
            ProcessMessages();
            if (!IsAnalysing || Drives.FindByIdentity(mainId) < 0) return;
        }
    }
}
