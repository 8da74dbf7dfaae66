// HFS+ volume header: recognition, the header copy near the volume's end,
// the journal's place, the special files' extents (with those of the
// extents-overflow file) and reading a fork's bytes.
#include <algorithm>
#include <bit>
#include <climits>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "engine/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uReadSectors.h"
#include "engine/hfs/e_uHFS.h"

THFS HFS;

THFSInfo& HFSInfoOf(const TDriveInfo& drive) { return HFS.Volumes.For(drive); }

namespace {
int64_t Be(std::span<const uint8_t> buf, int64_t at, int64_t n) { return ReadBufferValue(buf, boBigEndian, at, n); }
int64_t Le(std::span<const uint8_t> buf, int64_t at, int64_t n) { return ReadBufferValue(buf, boLittleEndian, at, n); }

constexpr int64_t kHeaderBytes = 512;
constexpr uint32_t kJournalMagic = 0x4A4E4C78, kJournalEndian = 0x12345678;
// Seconds from 1904-01-01 to 1970-01-01.
constexpr int64_t kHFSEpochOffset = 2082844800;
// Extents records read for one fork at most.
constexpr size_t kMaxOverflowRecords = 1 << 16;
}  // namespace

TDateTime HFSTimeToDateTime(uint32_t seconds)
{
    if (seconds == 0) return 0;
    return UnixTimeToLocal(int64_t(seconds) - kHFSEpochOffset);
}

THFSFork DecodeHFSFork(std::span<const uint8_t> buf, int64_t at, int64_t totalBlocks)
{
    THFSFork fork;
    fork.LogicalSize = Be(buf, at, 8);
    if (fork.LogicalSize < 0) fork.LogicalSize = 0;
    fork.TotalBlocks = Be(buf, at + 12, 4);
    for (int i = 0; i < 8; ++i) {
        const int64_t start = Be(buf, at + 16 + 8 * i, 4), count = Be(buf, at + 20 + 8 * i, 4);
        if (start == 0 && count == 0) break;
        if (count == 0 || start + count > totalBlocks) break;
        fork.Extents.push_back({uint32_t(start), uint32_t(count)});
    }
    return fork;
}

bool DecodeHFSVolumeHeader(std::span<const uint8_t> buf, int64_t h, int64_t bytesPerSector, THFSInfo& info)
{
    if (h < 0 || h + kHeaderBytes > static_cast<int64_t>(buf.size())) return false;
    const int64_t signature = Be(buf, h, 2);
    if (signature != 0x482B && signature != 0x4858) return false;  // "H+", "HX"
    const int64_t blockSize = Be(buf, h + 40, 4), totalBlocks = Be(buf, h + 44, 4);
    // The block size is bounded before anything is sized by it.
    if (blockSize < 512 || blockSize > HFS_MAX_BLOCK_SIZE || !std::has_single_bit(uint64_t(blockSize))) return false;
    if (bytesPerSector > 0 && blockSize % bytesPerSector != 0) return false;
    if (totalBlocks <= 0) return false;
    info.HFSX = signature == 0x4858;
    info.BlockSize = blockSize;
    info.TotalBlocks = totalBlocks;
    info.FreeBlocks = Be(buf, h + 48, 4);
    info.FilesCount = Be(buf, h + 32, 4);
    info.FoldersCount = Be(buf, h + 36, 4);
    info.CreateStamp = uint32_t(Be(buf, h + 16, 4));
    info.CreateDate = HFSTimeToDateTime(info.CreateStamp);
    info.Journal = THFSJournal();
    // The journal counts only while the volume says it is journaled (attribute bit 13).
    if (Be(buf, h + 4, 4) & 0x2000) info.Journal.Info = uint32_t(Be(buf, h + 12, 4));
    info.Allocation = DecodeHFSFork(buf, h + 112, totalBlocks);
    info.Extents = DecodeHFSFork(buf, h + 192, totalBlocks);
    info.Catalog = DecodeHFSFork(buf, h + 272, totalBlocks);
    info.Attributes = DecodeHFSFork(buf, h + 352, totalBlocks);
    info.Startup = DecodeHFSFork(buf, h + 432, totalBlocks);
    info.SectorsPerBlock = bytesPerSector > 0 ? blockSize / bytesPerSector : 0;
    return true;
}

THFSNodeDescriptor ReadHFSNodeDescriptor(std::span<const uint8_t> buf, int64_t at)
{
    THFSNodeDescriptor d;
    d.Next = Be(buf, at, 4);
    d.Kind = static_cast<int8_t>(Be(buf, at + 8, 1));
    d.Height = static_cast<int32_t>(Be(buf, at + 9, 1));
    d.Records = static_cast<int32_t>(Be(buf, at + 10, 2));
    return d;
}

bool ReadHFSTreeHeader(std::span<const uint8_t> buf, int64_t at, THFSTreeHeader& header)
{
    header.Depth = Be(buf, at, 2);
    header.Root = Be(buf, at + 2, 4);
    header.LeafRecords = Be(buf, at + 6, 4);
    header.FirstLeaf = Be(buf, at + 10, 4);
    header.NodeSize = Be(buf, at + 18, 2);
    header.TotalNodes = Be(buf, at + 22, 4);
    header.BigKeys = (Be(buf, at + 38, 4) & 2) != 0;
    return header.NodeSize >= 512 && header.NodeSize <= 32768 && header.NodeSize % 512 == 0;
}

bool THFS::IsPartition(std::span<const uint8_t> buf, int64_t aStart)
{
    try {
        THFSInfo scratch;
        return aStart >= 0 && DecodeHFSVolumeHeader(buf, aStart + 1024, 0, scratch);
    } catch (...) {
        return false;
    }
}

bool THFS::IsSystemFilled(const TDriveInfo& drive)
{
    const THFSInfo* info = Volumes.Find(drive);
    return info && info->BlockSize > 0 && info->TotalBlocks > 0;
}

void THFS::ReadForkData(PDriveInfo drive, const THFSFork& fork, int64_t start, int64_t size, TByteDynArray& out,
                        int32_t incDataSector, TReadReport* report)
{
    out.clear();
    if (report) *report = TReadReport();
    const THFSInfo& info = HFSInfoOf(*drive);
    if (info.BlockSize <= 0 || start < 0 || size <= 0) return;
    TBlockRuns runs;
    for (const THFSExtent& e : fork.Extents) AppendBlockRun(runs, e.Start, e.Count);
    ReadRunsData(drive, BlockGeometryOf(*drive, info.BlockSize), runs, INT64_MAX, start, size, incDataSector, out,
                 report, &HFSInfoOf(*drive).Damage.UnreadableBytes);
}

void THFS::ForEachLeafRecord(PDriveInfo drive, const THFSFork& fork,
                             const std::function<bool(std::span<const uint8_t> node, int64_t at)>& visit)
{
    const THFSInfo& info = HFSInfoOf(*drive);
    if (fork.Extents.empty()) return;
    TByteDynArray head;
    ReadForkData(drive, fork, 0, 512, head);
    THFSTreeHeader tree;
    if (head.size() < 512 || ReadHFSNodeDescriptor(head, 0).Kind != 1 || !ReadHFSTreeHeader(head, 14, tree)) return;
    int64_t forkBlocks = 0;
    for (const THFSExtent& e : fork.Extents) forkBlocks += e.Count;
    const int64_t nodes = forkBlocks * info.BlockSize / tree.NodeSize;
    std::unordered_set<int64_t> visited;
    TByteDynArray node;
    for (int64_t n = tree.FirstLeaf; n > 0 && n < nodes && visited.insert(n).second;) {
        ReadForkData(drive, fork, n * tree.NodeSize, tree.NodeSize, node);
        if (static_cast<int64_t>(node.size()) < tree.NodeSize) break;
        const THFSNodeDescriptor d = ReadHFSNodeDescriptor(node, 0);
        if (d.Kind != -1) break;
        for (int64_t r = 0; r < d.Records; ++r) {
            const int64_t at = Be(node, tree.NodeSize - 2 * (r + 1), 2);
            if (at < 14 || at >= tree.NodeSize - 2 * d.Records) continue;
            if (!visit(node, at)) return;
        }
        n = d.Next;
    }
}

void THFS::ReadOverflowExtents(PDriveInfo drive, THFSInfo& info, int64_t fileID, THFSFork& fork)
{
    int64_t covered = 0;
    for (const THFSExtent& e : fork.Extents) covered += e.Count;
    if (fork.Extents.size() < 8 || covered >= fork.TotalBlocks) return;
    // Data-fork records of the file by their first fork block.
    std::map<int64_t, THFSExtents> records;
    ForEachLeafRecord(drive, info.Extents, [&](std::span<const uint8_t> node, int64_t at) {
        const int64_t size = static_cast<int64_t>(node.size());
        const int64_t keyLength = Be(node, at, 2);
        if (keyLength < 10 || at + 2 + keyLength + 64 > size) return true;
        if (Be(node, at + 2, 1) != 0 || Be(node, at + 4, 4) != fileID) return true;
        THFSExtents list;
        for (int i = 0; i < 8; ++i) {
            const int64_t p = at + 2 + keyLength + 8 * i;
            const int64_t start = Be(node, p, 4), count = Be(node, p + 4, 4);
            if (count == 0 || start + count > info.TotalBlocks) break;
            list.push_back({uint32_t(start), uint32_t(count)});
        }
        records[Be(node, at + 8, 4)] = std::move(list);
        return records.size() < kMaxOverflowRecords;
    });
    // Each record goes on where the extents so far end.
    for (auto it = records.find(covered); it != records.end() && covered < fork.TotalBlocks;
         it = records.find(covered)) {
        if (it->second.empty()) break;
        for (const THFSExtent& e : it->second) {
            fork.Extents.push_back(e);
            covered += e.Count;
        }
    }
}

std::unordered_map<int64_t, int64_t> THFS::ReadCompressedSizes(PDriveInfo drive)
{
    std::unordered_map<int64_t, int64_t> sizes;
    static const char16_t kName[] = u"com.apple.decmpfs";
    constexpr int64_t kNameChars = 17;
    ForEachLeafRecord(drive, HFSInfoOf(*drive).Attributes, [&](std::span<const uint8_t> node, int64_t at) {
        const int64_t size = static_cast<int64_t>(node.size());
        const int64_t keyLength = Be(node, at, 2);
        if (keyLength < 12 + 2 * kNameChars || Be(node, at + 12, 2) != kNameChars) return true;
        for (int64_t i = 0; i < kNameChars; ++i)
            if (Be(node, at + 14 + 2 * i, 2) != kName[i]) return true;
        const int64_t record = at + 2 + keyLength;
        // An inline attribute: its data starts with the decmpfs header ("fpmc", kind, size).
        if (record + 16 + 16 > size || Be(node, record, 4) != 0x10 || Be(node, record + 12, 4) < 16) return true;
        if (Le(node, record + 16, 4) != 0x636D7066) return true;
        const int64_t uncompressed = Le(node, record + 24, 8);
        if (uncompressed > 0) sizes[Be(node, at + 4, 4)] = uncompressed;
        return sizes.size() < kMaxOverflowRecords;
    });
    return sizes;
}

void THFS::ReadJournalLocation(PDriveInfo drive, THFSInfo& info)
{
    info.Journal.Start = info.Journal.Size = 0;
    if (info.Journal.Info == 0 || info.Journal.Info >= info.TotalBlocks) return;
    const TBlockGeometry g = BlockGeometryOf(*drive, info.BlockSize);
    std::vector<uint8_t> block(512), header(512);
    if (ReadVolumeBytes(drive, g, int64_t(info.Journal.Info) * info.BlockSize, 512, block.data()) > 0) return;
    const int64_t offset = Be(block, 36, 8), volumeBytes = info.TotalBlocks * info.BlockSize;
    if (offset <= 0 || offset >= volumeBytes) return;
    if (ReadVolumeBytes(drive, g, offset, 512, header.data()) > 0) return;
    if (Le(header, 0, 4) != kJournalMagic || Le(header, 4, 4) != kJournalEndian) return;
    const int64_t size = Le(header, 24, 8);
    if (size <= 0 || size > volumeBytes - offset) return;
    info.Journal.Start = offset;
    info.Journal.Size = size;
}

bool THFS::ReadCatalogParams(PDriveInfo drive, int64_t& nodeSize, bool& bigKeys)
{
    nodeSize = 8192;
    bigKeys = true;
    try {
        TByteDynArray head;
        ReadForkData(drive, HFSInfoOf(*drive).Catalog, 0, 512, head);
        THFSTreeHeader tree;
        if (head.size() < 512 || ReadHFSNodeDescriptor(head, 0).Kind != 1 || !ReadHFSTreeHeader(head, 14, tree))
            return false;
        nodeSize = tree.NodeSize;
        bigKeys = tree.BigKeys;
        return true;
    } catch (...) {
        return false;
    }
}

std::string THFS::ReadVolumeName(PDriveInfo drive)
{
    const THFSInfo& info = HFSInfoOf(*drive);
    TByteDynArray node;
    ReadForkData(drive, info.Catalog, 0, 512, node);
    THFSTreeHeader tree;
    if (node.size() < 512 || ReadHFSNodeDescriptor(node, 0).Kind != 1 || !ReadHFSTreeHeader(node, 14, tree)) return {};
    // Down the first pointers to the first leaf, where the root folder's record lies.
    int64_t n = tree.Root;
    for (int64_t expected = tree.Depth + 1, steps = 0; n > 0 && steps < 16; ++steps) {
        ReadForkData(drive, info.Catalog, n * tree.NodeSize, tree.NodeSize, node);
        if (static_cast<int64_t>(node.size()) < tree.NodeSize) return {};
        const THFSNodeDescriptor d = ReadHFSNodeDescriptor(node, 0);
        if (d.Height != expected - 1) return {};
        if (d.Height <= 1) {
            THFSCollected c;
            ParseHFSLeafRecords(node, 14, false, tree.BigKeys, d.Records, tree.NodeSize - 14 - 2 * int64_t(d.Records),
                                n, c);
            for (const TFile& e : c.Entries)
                if (e.FileInfo.FirstCluster == HFS_ROOT_FOLDER_ID) return e.FileInfo.strName;
            return {};
        }
        const std::vector<int64_t> children = ReadHFSIndexPointers(node, tree.BigKeys, 1);
        n = children.empty() ? 0 : children.front();
        expected = d.Height;
    }
    return {};
}

bool THFS::ReadHeaderAt(PDriveInfo drive, int64_t at, THFSInfo& parsed)
{
    std::vector<uint8_t> buf(kHeaderBytes);
    const TBlockGeometry g = BlockGeometryOf(*drive, 1);
    if (!g.Valid() || at < 0 || ReadVolumeBytes(drive, g, at, kHeaderBytes, buf.data()) > 0) return false;
    return DecodeHFSVolumeHeader(buf, 0, drive->BytesPerSector, parsed);
}

bool THFS::GetDriveInfo(PDriveInfo drive)
{
    try {
        if (!drive) return false;
        if (drive->BytesPerSector <= 0) {
            drive->BytesPerSector = DriveSectorSize(*drive);
            drive->Details().DefaultBytesPerSector = drive->BytesPerSector;
        }
        const int64_t bps = drive->BytesPerSector;
        if (bps <= 0) return false;
        THFSInfo& info = HFSInfoOf(*drive);
        THFSInfo parsed;
        bool copy = info.IsVolumeHeaderCopy;
        if (copy || !ReadHeaderAt(drive, 1024, parsed)) {
            // The copy lies 1024 bytes before the volume's end, whatever the sector size.
            copy = drive->SectorsCount > 0 && ReadHeaderAt(drive, drive->SectorsCount * bps - 1024, parsed);
            if (!copy) return false;
        }
        parsed.IsVolumeHeaderCopy = copy;
        parsed.Damage = info.Damage;
        if (parsed.TotalBlocks > INT64_MAX / parsed.BlockSize) return false;
        const int64_t volumeSectors = parsed.TotalBlocks * parsed.BlockSize / bps;
        if (drive->SectorsCount <= 0) {
            drive->SectorsCount = volumeSectors;
            drive->Details().DefaultSectorsCount = volumeSectors;
        } else if (copy && drive->SectorsCount > volumeSectors) {
            // A volume known by its copy ends where the drive ends.
            drive->FirstSector += drive->SectorsCount - volumeSectors;
            drive->SectorsCount = volumeSectors;
            drive->Details().DefaultSectorsCount = volumeSectors;
        }
        info = parsed;
        if (info.FreeBlocks <= info.TotalBlocks) drive->aFreeSize = info.FreeBlocks * info.BlockSize;
        if (info.SectorsPerBlock > 0) drive->Details().DefaultSectorsPerCluster = info.SectorsPerBlock;
        ReadJournalLocation(drive, info);
        ReadOverflowExtents(drive, info, HFS_CATALOG_FILE_ID, info.Catalog);
        int64_t covered = 0;
        for (const THFSExtent& e : info.Catalog.Extents) covered += e.Count;
        info.Damage.ShortCatalog = covered < info.Catalog.TotalBlocks;
        if (drive->VolumeName.empty()) drive->VolumeName = ReadVolumeName(drive);
        return true;
    } catch (...) {
        return false;
    }
}
