// XFS metadata met by a full scan outside every volume found: when every
// superblock of a volume is gone, its inodes and directory blocks still name
// its files. The scan notes where version 3 inode cores (their checksum
// holding), directory data blocks and group headers lie; at its end the
// volume's start, block size and group size follow from the numbers these
// carry (an inode's own number, a directory block's own address, a group
// header's number), and the directories' entries become files of the scan's
// XFS sub-drive, read through their inodes where a core was found at the
// place its number gives.
#include <algorithm>
#include <bit>
#include <map>
#include <set>
#include <tuple>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/discovery/e_uSubDrives.h"
#include "engine/xfs/e_uXFS.h"
#include "foundation/uByteReader.h"
#include "foundation/uMessageLoop.h"

namespace {

// Bounds of what a scan keeps.
constexpr size_t kMaxCores = size_t(1) << 22;
constexpr size_t kMaxDirBlocks = size_t(1) << 20;
constexpr size_t kMaxGroupHeaders = 4096;
// Cores and folder forks looked at to infer the group size and block size.
constexpr size_t kMaxGeometrySamples = 65536;
constexpr int64_t kMaxDirBlockBytes = 65536;
constexpr int64_t kInodePiece = 256;

struct TCoreSeen {
    int64_t DeviceByte = 0;
    int64_t Inode = 0;
    int32_t InodeSize = 0;
    uint8_t Format = 0;
    bool Folder = false;
};

struct TLooseScan {
    std::vector<TCoreSeen> Cores;
    std::vector<TXFSLooseFacts::DirBlock> Dirs;  // in scan order
    std::vector<TXFSLooseFacts::GroupHeader> Groups;
} scan;

int64_t CeilLog2(int64_t v)
{
    int64_t log = 0;
    while (log < 62 && (int64_t(1) << log) < v) ++log;
    return log;
}

// The value most votes name; ties go to the lowest. 0 votes: none.
std::pair<int64_t, int64_t> Winner(const std::map<int64_t, int64_t>& votes)
{
    std::pair<int64_t, int64_t> best{0, 0};
    for (const auto& [value, count] : votes)
        if (count > best.second) best = {value, count};
    return best;
}

}  // namespace

bool InferXFSLooseGeometry(const TXFSLooseFacts& facts, int64_t sectorBytes, int64_t firstByte, int64_t endByte,
                           TXFSLooseGeometry& out)
{
    out = TXFSLooseGeometry();
    if (sectorBytes <= 0 || endByte <= firstByte) return false;
    // The inode size: what most checksums covered.
    std::map<int64_t, int64_t> sizes;
    for (const TXFSLooseFacts::Core& c : facts.Cores)
        if (c.InodeSize >= XFS_MIN_INODE_SIZE && c.Inode > 0) ++sizes[c.InodeSize];
    const int64_t isz = Winner(sizes).first;
    if (isz == 0) return false;

    // The start: a directory block sits at its own address; a core of group 0 at its number's inode slot.
    std::map<int64_t, int64_t> starts;
    const auto voteStart = [&](int64_t at) {
        if (at >= firstByte && at < endByte && (at - firstByte) % sectorBytes == 0) ++starts[at];
    };
    for (const TXFSLooseFacts::DirBlock& d : facts.DirBlocks)
        if (d.BlockNumber >= 0 && d.BlockNumber <= (endByte >> 9)) voteStart(d.DeviceByte - d.BlockNumber * 512);
    for (const TXFSLooseFacts::Core& c : facts.Cores)
        if (c.InodeSize == isz && c.Inode > 0 && c.Inode <= endByte / isz) voteStart(c.DeviceByte - c.Inode * isz);
    const auto [start, startVotes] = Winner(starts);
    if (startVotes < 2) return false;
    const int64_t span = endByte - start;

    // The group's bytes: a core of group k lies k groups after its slot in the group; group headers
    // lie a group apart. A group holds between half and all of the inode numbers its bits allow.
    std::map<int64_t, int64_t> groups;
    const size_t step = std::max<size_t>(1, facts.Cores.size() / kMaxGeometrySamples);
    for (size_t i = 0; i < facts.Cores.size(); i += step) {
        const TXFSLooseFacts::Core& c = facts.Cores[i];
        // A core where group 0 would hold it fits any group size made of whole powers of two.
        if (c.InodeSize != isz || c.Inode <= 0) continue;
        if (c.Inode <= span / isz && c.DeviceByte - start == c.Inode * isz) continue;
        for (int64_t bits = 1; bits < 62; ++bits) {
            const int64_t group = c.Inode >> bits;
            if (group == 0) break;
            const int64_t slot = c.Inode & ((int64_t(1) << bits) - 1);
            if (slot > span / isz) continue;
            const int64_t rest = c.DeviceByte - start - slot * isz;
            if (rest <= 0 || rest % group != 0) continue;
            const int64_t bytes = rest / group;
            if (bytes % isz != 0 || bytes > span) continue;
            const int64_t slots = bytes / isz;
            if (slots > (int64_t(1) << (bits - 1)) && slots <= (int64_t(1) << bits)) ++groups[bytes];
        }
    }
    const size_t headers = std::min(facts.GroupHeaders.size(), size_t(64));
    for (size_t i = 0; i < headers; ++i)
        for (size_t j = 0; j < headers; ++j) {
            const auto& a = facts.GroupHeaders[i];
            const auto& b = facts.GroupHeaders[j];
            if (b.Group <= a.Group || b.DeviceByte <= a.DeviceByte) continue;
            const int64_t d = b.DeviceByte - a.DeviceByte, n = b.Group - a.Group;
            if (d % n == 0 && d / n % isz == 0) ++groups[d / n];
        }
    // Smaller groups explain the cores whose slot in the group is small just as well: every
    // size that most cores explain stays a candidate. No votes: the volume is taken as one group.
    const int64_t most = Winner(groups).second;
    std::vector<int64_t> candidates;
    for (const auto& [bytes, count] : groups)
        if (most >= 2 && count == most) candidates.push_back(bytes);
    if (candidates.empty()) candidates.push_back(0);

    // The block size: inodes per block is a power of two. A group header's length, or folders
    // whose first block lies at the address their fork names, tell which and which group
    // size; else the common 4 KiB and the largest group.
    int64_t headerLength = 0;
    int64_t lastGroup = -1;
    for (const auto& g : facts.GroupHeaders) lastGroup = std::max(lastGroup, g.Group);
    for (const auto& g : facts.GroupHeaders)
        if (g.Group < lastGroup) headerLength = std::max(headerLength, g.Length);
    std::set<std::pair<int64_t, int64_t>> dirAt;  // (address, owner)
    for (const TXFSLooseFacts::DirBlock& d : facts.DirBlocks)
        if (d.BlockNumber >= 0 && d.BlockNumber <= span >> 9 && d.DeviceByte - start == d.BlockNumber * 512)
            dirAt.insert({d.BlockNumber, d.Owner});
    // Score, then 4 KiB blocks, then the larger group.
    std::tuple<int64_t, bool, int64_t> best{-1, false, 0};
    int64_t bestLog = -1, bestBytes = 0;
    for (const int64_t candidate : candidates)
        for (int64_t log = 0; log <= 8; ++log) {
            const int64_t bs = isz << log;
            if (bs < 512 || bs > 65536 || bs < sectorBytes) continue;
            const int64_t bytes = candidate > 0 ? candidate : span / bs * bs;
            if (bytes <= 0 || bytes % bs != 0) continue;
            const int64_t agBlocks = bytes / bs, agLog = CeilLog2(agBlocks);
            int64_t score = 0;
            if (headerLength > 0 && headerLength == agBlocks) score += int64_t(1) << 40;
            for (size_t i = 0; i < facts.DirExtents.size() && i < kMaxGeometrySamples; ++i) {
                const TXFSLooseFacts::DirExtent& e = facts.DirExtents[i];
                if (e.Block < 0) continue;
                const int64_t group = e.Block >> agLog, inGroup = e.Block & ((int64_t(1) << agLog) - 1);
                if (inGroup >= agBlocks || group > span / bytes) continue;
                if (dirAt.count({(group * agBlocks + inGroup) * (bs / 512), e.Owner})) ++score;
            }
            const std::tuple<int64_t, bool, int64_t> rank{score, bs == 4096, bytes};
            if (rank > best) {
                best = rank;
                bestLog = log;
                bestBytes = bytes;
            }
        }
    if (bestLog < 0) return false;
    out.VolumeByte = start;
    out.InodeSize = isz;
    out.InodeLog = bestLog;
    out.BlockSize = isz << bestLog;
    out.AGBlocks = bestBytes / out.BlockSize;
    out.AGBlockLog = CeilLog2(out.AGBlocks);
    out.GroupsKnown = candidates.front() > 0;
    return out.AGBlocks > 0 && out.AGBlockLog + out.InodeLog <= 62;
}

bool XFSLooseEntryIsFolder(const std::string& name)
{
    // Without a type byte: a name whose extension, counted with its dot, is 1 to 4 characters is a file.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return true;
    const size_t extension = name.size() - dot;
    return extension > 4;
}

void XFSLooseBegin() { scan = TLooseScan(); }

void XFSPartRecAnalyseSector(const TByteDynArray& buf, int64_t offset, TDriveContext sub, int64_t sector,
                             bool canCheckNewDrive)
{
    // Noted once per sector, whichever XFS sub-drive is asked first.
    if (!canCheckNewDrive) return;
    const int64_t bps = DriveSectorSize(sub.Drive);
    if (bps <= 0) return;
    const int64_t deviceSector = sub.Drive.FirstSector + sector;
    // Inside a volume found already only folders are noted: its own geometry reads the rest.
    const bool inside = PartRecFoundVolumeAt(deviceSector, fsXFS) >= 0;
    const std::span<const uint8_t> view(buf);
    const int64_t deviceByte = deviceSector * bps;
    for (int64_t k = 0; k < bps; k += kInodePiece) {
        const int64_t at = offset + k;
        if (!InBounds(view.size(), at, 2) || view[size_t(at)] != 'I' || view[size_t(at) + 1] != 'N') continue;
        TXFSLooseCore core;
        if (DecodeXFSLooseCore(view, at, core) != TXFSLooseCoreStatus::Ok || core.Version != 3 || core.Inode <= 0)
            continue;
        if (scan.Cores.size() >= kMaxCores) break;
        if (inside && !(core.Folder && core.Format == XFS_FORMAT_LOCAL)) continue;
        scan.Cores.push_back({deviceByte + k, core.Inode, int32_t(core.InodeSize), core.Format, core.Folder});
    }
    TXFSLooseDirBlock dir;
    if (DecodeXFSLooseDirBlock(view, offset, dir)) {
        if (scan.Dirs.size() < kMaxDirBlocks) scan.Dirs.push_back({deviceByte, dir.BlockNumber, dir.Owner, dir.Magic});
        return;
    }
    if (inside) return;
    TXFSAgf agf;
    if (DecodeXFSAgf(view, offset, agf) && agf.Magic == XFS_AGF_MAGIC && scan.Groups.size() < kMaxGroupHeaders)
        scan.Groups.push_back({deviceByte, agf.SeqNo, agf.Length});
}

namespace {

struct TLooseFolder {
    int64_t Inode = 0;
    std::vector<TXFSDirectoryEntry> Entries;
};

// The directory block at device byte `at` as the volume's directory block size
// gives it; a version 5 block's checksum picks that size where it is unknown.
int64_t DirBlockBytes(TDriveInfo& main, const TXFSLooseFacts::DirBlock& d, int64_t blockSize)
{
    const bool v5 = d.Magic == XFS_DIR_BLOCK3_MAGIC || d.Magic == XFS_DIR_DATA3_MAGIC;
    TByteDynArray bytes;
    if (!v5 || !PartRecReadBytes(main, d.DeviceByte, kMaxDirBlockBytes, bytes)) return 0;
    for (int64_t size = std::max<int64_t>(blockSize, 512); size <= kMaxDirBlockBytes; size *= 2)
        if (XFSChecksumHolds(bytes, 0, size, 4)) return size;
    return 0;
}

// The XFS volume found by the scan of `main` that holds device byte `at`; -1 when none.
int32_t FoundVolumeHolding(const TDriveInfo& main, int64_t at, int64_t bps)
{
    for (const int32_t s : main.SubDrives) {
        if (Drives.IsWrongNumber(s)) continue;
        const TDriveInfo& d = Drives.List[size_t(s)];
        const TXFSInfo* info = XFS.Volumes.Find(d);
        if (d.FileSystem == fsXFS && info && !info->LooseLayout && at / bps >= d.FirstSector &&
            at / bps - d.FirstSector < d.SectorsCount)
            return s;
    }
    return -1;
}

// Folders met inside volumes the scan found, which their walk did not reach
// (a root or folder inode lost): their entries join the volume, read through
// its own geometry. A folder the walk listed is left to it.
void AttachToFoundVolumes(TDriveContext mainContext, const std::vector<TCoreSeen>& cores,
                          const std::vector<TXFSLooseFacts::DirBlock>& dirs)
{
    const int64_t bps = DriveSectorSize(mainContext.Drive);
    const uint64_t mainId = mainContext.Drive.Identity;
    std::map<int32_t, std::vector<TLooseFolder>> byVolume;
    TByteDynArray raw;
    for (const TXFSLooseFacts::DirBlock& d : dirs) {
        const int32_t main = Drives.FindByIdentity(mainId);
        const int32_t v = main >= 0 ? FoundVolumeHolding(Drives.List[size_t(main)], d.DeviceByte, bps) : -1;
        if (v < 0) continue;
        const TXFSInfo& info = XFSInfoOf(Drives.List[size_t(v)]);
        const int64_t size = info.DirectoryBlockSize > 0 ? info.DirectoryBlockSize : info.BlockSize;
        if (size <= 0 || !PartRecReadBytes(Drives.List[size_t(main)], d.DeviceByte, size, raw)) continue;
        TLooseFolder folder;
        int64_t dot = 0, dotDot = 0;
        if (!ParseXFSDirectoryBlock(raw, info.FileTypeInDirectory, folder.Entries, &dot, &dotDot) &&
            folder.Entries.empty())
            continue;
        folder.Inode = d.Owner > 0 ? d.Owner : dot;
        if (folder.Inode > 0 && !folder.Entries.empty()) byVolume[v].push_back(std::move(folder));
        ProcessMessages();
        if (!IsAnalysing) return;
    }
    for (const TCoreSeen& c : cores) {
        const int32_t main = Drives.FindByIdentity(mainId);
        const int32_t v = main >= 0 ? FoundVolumeHolding(Drives.List[size_t(main)], c.DeviceByte, bps) : -1;
        if (v < 0) continue;
        TXFSInfo& info = XFSInfoOf(Drives.List[size_t(v)]);
        const TXFSContext context{&info, nullptr};
        TXFSInode inode;
        TXFSShortFormHeader header;
        if (!PartRecReadBytes(Drives.List[size_t(main)], c.DeviceByte, c.InodeSize, raw) ||
            !DecodeXFSInode(raw, 0, context, inode) || !DecodeXFSShortFormHeader(inode.Local, header))
            continue;
        TLooseFolder folder;
        folder.Inode = c.Inode;
        ParseXFSShortForm(inode.Local, info.FileTypeInDirectory, folder.Entries);
        if (!folder.Entries.empty()) byVolume[v].push_back(std::move(folder));
    }
    // Changed once all are looked up: a change drops the catalog's lookup of what was added.
    std::vector<std::pair<int64_t, TFileInfo>> revived;
    for (auto& [v, folders] : byVolume) {
        if (Drives.IsWrongNumber(v)) continue;
        TDriveInfo& drive = Drives.List[size_t(v)];
        const TXFSInfo& info = XFSInfoOf(drive);
        // Reached by the walk: its entries are listed already. Told before any is added here.
        std::vector<bool> reached;
        for (const TLooseFolder& folder : folders)
            reached.push_back(folder.Inode != info.RootInode && Files.FindFolder(v, folder.Inode) >= 0);
        for (size_t k = 0; k < folders.size(); ++k) {
            const TLooseFolder& folder = folders[k];
            const bool root = folder.Inode == info.RootInode;
            if (reached[k]) continue;
            const int64_t parent = root ? CLUSTER_ROOT_DIR : folder.Inode;
            // A block of a folder that is gone (its inode freed or another object's) lists only deleted
            // names: an inode in use under it may be another file's now. A folder whose inode cannot be
            // read is not known gone: its names are what their own inodes say.
            TXFSInode self;
            const bool selfRead = XFS.ReadInode(&drive, folder.Inode, self);
            const bool folderLive = !selfRead || (self.FileType == xftDirectory && self.InUse());
            for (const TXFSDirectoryEntry& e : folder.Entries) {
                if (e.Inode == folder.Inode || e.FileType == xftOther) continue;
                TXFSInode inode;
                bool readable = XFS.ReadInode(&drive, e.Inode, inode) &&
                                (inode.FileType == xftDirectory || inode.FileType == xftRegularFile);
                // A freed name's inode may hold another file now.
                if (readable && (e.Deleted || !inode.InUse())) readable = false;
                TFileInfo f;
                TFiles::ClearInfo(f, v);
                f.strName = e.FileName;
                f.FirstCluster = e.Inode;
                f.blnDeleted = e.Deleted || !readable;
                if (readable && !folderLive) {
                    f.blnDeleted = true;
                    f.blnFolder = inode.FileType == xftDirectory;
                    if (f.blnFolder) f.FirstCluster = StaleFolderKey(e.Inode);
                    else f.Overwritten = owWhole;
                } else if (readable) {
                    f.blnFolder = inode.FileType == xftDirectory;
                    TakeInodeFacts(f, inode, inode.Extents.size());
                } else {
                    f.blnFolder = e.FileType != xftUnknown ? e.FileType == xftDirectory : XFSLooseEntryIsFolder(e.FileName);
                    if (!f.blnFolder) f.Overwritten = owWhole;  // no inode of its own: its bytes are not known
                }
                // A live entry listed as deleted already (from a copy in the log) is live.
                const int64_t listed = Files.GetAddedNumber(f, parent);
                if (listed < 0)
                    Files.Add(f, parent, true);
                else if (!f.blnDeleted && Files.IsDeleted(listed))
                    revived.push_back({listed, std::move(f)});
                ProcessMessages();
                if (!IsAnalysing) return;
            }
        }
    }
    for (const auto& [n, f] : revived) Files.SetFileInfo(n, f);
}

}  // namespace

void XFSLooseEnd(TDriveContext mainContext)
{
    TLooseScan seen;
    std::swap(seen, scan);
    TDriveInfo& main = mainContext.Drive;
    const int64_t bps = DriveSectorSize(main);
    if (bps <= 0) return;
    // What volumes found in the scan hold is theirs: their folders the walk did not reach join them.
    const auto inside = [&](int64_t deviceByte) { return PartRecFoundVolumeAt(deviceByte / bps, fsXFS) >= 0; };
    std::vector<TCoreSeen> insideCores;
    std::vector<TXFSLooseFacts::DirBlock> insideDirs;
    for (const TCoreSeen& c : seen.Cores)
        if (inside(c.DeviceByte) && c.Folder && c.Format == XFS_FORMAT_LOCAL) insideCores.push_back(c);
    for (const TXFSLooseFacts::DirBlock& d : seen.Dirs)
        if (inside(d.DeviceByte)) insideDirs.push_back(d);
    std::erase_if(seen.Cores, [&](const TCoreSeen& c) { return inside(c.DeviceByte); });
    std::erase_if(seen.Dirs, [&](const TXFSLooseFacts::DirBlock& d) { return inside(d.DeviceByte); });
    std::erase_if(seen.Groups, [&](const TXFSLooseFacts::GroupHeader& g) { return inside(g.DeviceByte); });
    AttachToFoundVolumes(mainContext, insideCores, insideDirs);
    if (!IsAnalysing) return;
    if (seen.Dirs.empty() && std::none_of(seen.Cores.begin(), seen.Cores.end(), [](const TCoreSeen& c) {
            return c.Folder && c.Format == XFS_FORMAT_LOCAL;
        }))
        return;
    // One core per inode number, the first met.
    std::stable_sort(seen.Cores.begin(), seen.Cores.end(),
                     [](const TCoreSeen& a, const TCoreSeen& b) { return a.Inode < b.Inode; });
    seen.Cores.erase(std::unique(seen.Cores.begin(), seen.Cores.end(),
                                 [](const TCoreSeen& a, const TCoreSeen& b) { return a.Inode == b.Inode; }),
                     seen.Cores.end());

    TXFSLooseFacts facts;
    facts.DirBlocks = seen.Dirs;
    facts.GroupHeaders = seen.Groups;
    TByteDynArray raw;
    for (const TCoreSeen& c : seen.Cores) {
        facts.Cores.push_back({c.DeviceByte, c.Inode, c.InodeSize});
        // A folder's first data block as its fork names it.
        if (!c.Folder || c.Format != XFS_FORMAT_EXTENTS || facts.DirExtents.size() >= kMaxGeometrySamples) continue;
        TXFSExtentRecord r;
        if (PartRecReadBytes(main, c.DeviceByte, c.InodeSize, raw) &&
            DecodeXFSExtentRecord(raw, XFS_INODE_CORE3_SIZE, r) && r.Offset == 0 && r.Count > 0)
            facts.DirExtents.push_back({c.Inode, r.Block});
    }
    TXFSLooseGeometry geometry;
    const int64_t firstByte = main.FirstSector * bps, endByte = (main.FirstSector + main.SectorsCount) * bps;
    const bool placed = InferXFSLooseGeometry(facts, bps, firstByte, endByte, geometry);

    // The sub-drive that takes the loose files: the scan's open XFS one, or a new one.
    const int32_t sub = PartRecLooseSubDrive(mainContext.Number, fsXFS);
    if (sub < 0) return;
    TDriveInfo& drive = Drives.List[size_t(sub)];
    XFS.DoBeforeAnalyse({drive, sub});
    TXFSInfo& info = XFSInfoOf(drive);
    info.LooseLayout = true;
    info.Version = 5;
    info.FileTypeInDirectory = true;
    if (placed) {
        const int64_t end = main.FirstSector + main.SectorsCount;
        drive.FirstSector = geometry.VolumeByte / bps;
        drive.SectorsCount = end - drive.FirstSector;
        drive.BytesPerSector = int32_t(bps);
        drive.Details().DefaultFirstSector = drive.FirstSector;
        drive.Details().DefaultSectorsCount = drive.SectorsCount;
        info.BlockSize = geometry.BlockSize;
        info.SectorsPerBlock = geometry.BlockSize / bps;
        info.InodeSize = geometry.InodeSize;
        info.InodesPerBlock = geometry.BlockSize / geometry.InodeSize;
        info.AGSize = geometry.AGBlocks;
        info.TotalBlockCount = drive.SectorsCount * bps / geometry.BlockSize;
        info.AGCount = std::max<int64_t>(1, (info.TotalBlockCount + info.AGSize - 1) / info.AGSize);
        info.BlockRelativePart = int32_t(geometry.AGBlockLog);
        info.InodeRelativePart = int32_t(geometry.AGBlockLog + geometry.InodeLog);
        info.SectorSize = int32_t(bps);
        info.DirectoryBlockSize = geometry.BlockSize;
    }
    // The directory block size from the first block whose checksum tells it.
    for (const TXFSLooseFacts::DirBlock& d : seen.Dirs) {
        const int64_t size = DirBlockBytes(main, d, info.BlockSize);
        if (size > 0) {
            info.DirectoryBlockSize = size;
            break;
        }
    }
    if (info.DirectoryBlockSize <= 0) info.DirectoryBlockSize = 4096;

    // The folders: directory blocks (several of one folder stay apart), and short forms in cores.
    std::vector<TLooseFolder> folders;
    int64_t root = 0;
    const int64_t total = int64_t(seen.Dirs.size() + seen.Cores.size());
    int64_t done = 0;
    for (const TXFSLooseFacts::DirBlock& d : seen.Dirs) {
        ++done;
        if (!PartRecReadBytes(main, d.DeviceByte, info.DirectoryBlockSize, raw)) continue;
        TLooseFolder folder;
        int64_t dot = 0, dotDot = 0;
        if (!ParseXFSDirectoryBlock(raw, true, folder.Entries, &dot, &dotDot) && folder.Entries.empty()) continue;
        folder.Inode = d.Owner > 0 ? d.Owner : dot;
        if (dot > 0 && dot == dotDot) root = dot;
        if (folder.Inode > 0 && !folder.Entries.empty()) folders.push_back(std::move(folder));
        if (OnAnalyseProgress && done % 1024 == 0) OnAnalyseProgress(double(done) / double(total));
        ProcessMessages();
        if (!IsAnalysing) return;
    }
    TXFSInfo shortForm;
    shortForm.InodeSize = info.InodeSize;
    const TXFSContext context{&shortForm, nullptr};
    for (const TCoreSeen& c : seen.Cores) {
        ++done;
        if (!c.Folder || c.Format != XFS_FORMAT_LOCAL) continue;
        TXFSInode inode;
        TXFSShortFormHeader header;
        if (!PartRecReadBytes(main, c.DeviceByte, c.InodeSize, raw) || !DecodeXFSInode(raw, 0, context, inode) ||
            !DecodeXFSShortFormHeader(inode.Local, header))
            continue;
        TLooseFolder folder;
        folder.Inode = c.Inode;
        ParseXFSShortForm(inode.Local, true, folder.Entries);
        if (header.Parent == c.Inode) root = c.Inode;
        if (!folder.Entries.empty()) folders.push_back(std::move(folder));
        if (OnAnalyseProgress && done % 1024 == 0) OnAnalyseProgress(double(done) / double(total));
    }
    if (root > 0) info.RootInode = root;

    // The entries into the catalog: with their inode's size, times and data where a core
    // was found at the place its number gives; else as names only.
    const auto coreAt = [&](int64_t inode) -> const TCoreSeen* {
        const auto it = std::lower_bound(seen.Cores.begin(), seen.Cores.end(), inode,
                                         [](const TCoreSeen& c, int64_t n) { return c.Inode < n; });
        return it != seen.Cores.end() && it->Inode == inode ? &*it : nullptr;
    };
    std::set<std::tuple<int64_t, std::string, int64_t>> added;
    for (const TLooseFolder& folder : folders) {
        const int64_t parent = folder.Inode == info.RootInode ? CLUSTER_ROOT_DIR : folder.Inode;
        for (const TXFSDirectoryEntry& e : folder.Entries) {
            if (e.Inode == folder.Inode || e.FileType == xftOther) continue;
            if (!added.insert({parent, e.FileName, e.Inode}).second) continue;
            TXFSInode inode;
            const TCoreSeen* core = placed ? coreAt(e.Inode) : nullptr;
            bool readable = core && XFSInodePosition(info, e.Inode) == core->DeviceByte - drive.FirstSector * bps &&
                            XFS.ReadInode(&drive, e.Inode, inode) &&
                            (inode.FileType == xftDirectory || inode.FileType == xftRegularFile);
            // A freed name's inode may hold another file now.
            if (readable && e.Deleted && inode.InUse()) readable = false;
            TFileInfo f;
            TFiles::ClearInfo(f, sub);
            f.strName = e.FileName;
            f.FirstCluster = e.Inode;
            f.blnDeleted = true;
            if (readable) {
                f.blnFolder = inode.FileType == xftDirectory;
                TakeInodeFacts(f, inode, inode.Extents.size());
            } else {
                f.blnFolder = e.FileType != xftUnknown ? e.FileType == xftDirectory : XFSLooseEntryIsFolder(e.FileName);
            }
            Files.Add(f, parent, true);
            ProcessMessages();
            if (!IsAnalysing) return;
        }
    }
}
