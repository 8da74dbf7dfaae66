// HFS+ volume header: recognition, the header copy near the volume's end,
// the journal's place, the special files' extents (with those of the
// extents-overflow file) and reading a fork's bytes.
#include <algorithm>
#include <bit>
#include <climits>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "engine/drives/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/hfs/e_uHFS.h"

THFS HFS;

// The record is returned by reference, so what GetDriveInfo stores through it is what the fork and
// tree readers below work with.
THFSInfo& HFSInfoOf(const TDriveInfo& drive) { return HFS.Volumes.For(drive); }

namespace {
// Extents records read for one fork at most.
constexpr size_t kMaxOverflowRecords = 1 << 16;
}  // namespace

// Tests a candidate start within buf. The header is decoded into a scratch record, so probing a
// place leaves the state kept for a drive as it was, and the sector size is passed as 0.
bool THFS::IsPartition(std::span<const uint8_t> buf, int64_t aStart)
{
    THFSInfo scratch;
    return aStart >= 0 && DecodeHFSVolumeHeader(buf, aStart + HFS_VOLUME_HEADER_OFFSET, 0, scratch);
}

// Find may give no record, so the pointer is tested first; a record without a block size and a
// block count does not count as filled.
bool THFS::IsSystemFilled(const TDriveInfo& drive)
{
    const THFSInfo* info = Volumes.Find(drive);
    return info && info->BlockSize > 0 && info->TotalBlocks > 0;
}

// Reads size bytes from byte offset start of the fork, its extents joined in order. With 4096-byte
// blocks and extents of 2 blocks at 100 and 3 at 500, offset 8192 is the first byte of block 500.
// out and report are reset before the checks, so a refused request leaves no old data behind.
void THFS::ReadForkData(PDriveInfo drive, const THFSFork& fork, int64_t start, int64_t size, TByteDynArray& out,
                        int32_t incDataSector, TReadReport* report)
{
    out.clear();
    if (report) *report = TReadReport();
    const THFSInfo& info = HFSInfoOf(*drive);
    if (info.BlockSize <= 0 || start < 0 || size <= 0) return;
    TBlockRuns runs;
    for (const THFSExtent& e : fork.Extents) AppendBlockRun(runs, e.Start, e.Count);
    // The last argument is the drive's own damage counter, so bytes that cannot be read in a
    // special file show up in its damage report.
    ReadRunsData(drive, BlockGeometryOf(*drive, info.BlockSize), runs, INT64_MAX, start, size, incDataSector, out,
                 report, &HFSInfoOf(*drive).Damage.UnreadableBytes);
}

// Visits the records of a B-tree by following the leaf chain from the header's first leaf, without
// going through index nodes. The visitor returns false to end the walk. The node buffer is filled
// again for the next leaf, so a visitor must copy what it wants to keep.
void THFS::ForEachLeafRecord(PDriveInfo drive, const THFSFork& fork,
                             const std::function<bool(std::span<const uint8_t> node, int64_t at)>& visit)
{
    const THFSInfo& info = HFSInfoOf(*drive);
    if (fork.Extents.empty()) return;
    TByteDynArray head;
    ReadForkData(drive, fork, 0, 512, head);
    THFSTreeHeader tree;
    if (!ReadHFSHeaderNode(head, tree)) return;
    int64_t forkBlocks = 0;
    for (const THFSExtent& e : fork.Extents) forkBlocks += e.Count;
    // Bounds the node numbers: 1000 blocks of 4096 bytes with 8192-byte nodes give 500 nodes, of
    // which 1 to 499 are accepted. Node 0 is the header node, so a next pointer of 0 ends the
    // chain.
    const int64_t nodes = forkBlocks * info.BlockSize / tree.NodeSize;
    std::unordered_set<int64_t> visited;
    TByteDynArray node;
    // A node number met a second time fails the insert, which ends a chain that runs in a circle.
    for (int64_t n = tree.FirstLeaf; n > 0 && n < nodes && visited.insert(n).second;) {
        ReadForkData(drive, fork, n * tree.NodeSize, tree.NodeSize, node);
        if (static_cast<int64_t>(node.size()) < tree.NodeSize) break;
        const THFSNodeDescriptor d = ReadHFSNodeDescriptor(node, 0);
        if (d.Kind != HFS_NODE_LEAF) break;
        for (int64_t r = 0; r < d.Records; ++r) {
            const int64_t at = HFSRecordOffset(node, r);
            // A record must start after the descriptor and before the record offsets at the node's
            // end, two bytes each: with 8192-byte nodes and 10 records, below 8172. A bad offset
            // costs that record alone.
            if (at < HFS_NODE_DESCRIPTOR_SIZE || at >= tree.NodeSize - 2 * d.Records) continue;
            if (!visit(node, at)) return;
        }
        n = d.Next;
    }
}

// Appends to the fork the extents its header entry had no room for. The walk takes the block size
// from the drive's stored record, so that must be filled before this is called.
void THFS::ReadOverflowExtents(PDriveInfo drive, THFSInfo& info, int64_t fileID, THFSFork& fork)
{
    int64_t covered = 0;
    for (const THFSExtent& e : fork.Extents) covered += e.Count;
    // The volume header holds eight extents per fork; with fewer in use, or all blocks covered,
    // nothing is looked up.
    if (fork.Extents.size() < 8 || covered >= fork.TotalBlocks) return;
    // Data-fork records of the file by their first fork block.
    std::map<int64_t, THFSExtents> records;
    ForEachLeafRecord(drive, info.Extents, [&](std::span<const uint8_t> node, int64_t at) {
        THFSExtentsRecord record;
        if (!DecodeHFSExtentsRecord(node, at, record)) return true;
        // Returning true here means going on to the next record, since the leaves mix the records
        // of many files.
        if (record.ForkType != HFS_DATA_FORK || record.FileID != fileID) return true;
        THFSExtents list;
        for (const THFSExtent& e : record.Extents) {
            // The first empty extent, or one reaching past the volume, ends the record's list;
            // those before it are kept. The sum is taken in 64 bits.
            if (e.Count == 0 || int64_t(e.Start) + e.Count > info.TotalBlocks) break;
            list.push_back(e);
        }
        records[record.StartBlock] = std::move(list);
        return records.size() < kMaxOverflowRecords;
    });
    // Each record goes on where the extents so far end.
    for (auto it = records.find(covered); it != records.end() && covered < fork.TotalBlocks;
         it = records.find(covered)) {
        // An empty list would leave covered unchanged and find the same record again without end.
        if (it->second.empty()) break;
        for (const THFSExtent& e : it->second) {
            fork.Extents.push_back(e);
            covered += e.Count;
        }
    }
}

// Maps a file's identifier to the uncompressed size in its decmpfs header. Only inline attributes
// with a positive size give an entry, and the walk stops once 65536 files are held.
std::unordered_map<int64_t, int64_t> THFS::ReadCompressedSizes(PDriveInfo drive)
{
    std::unordered_map<int64_t, int64_t> sizes;
    static const char16_t kName[] = u"com.apple.decmpfs";
    // The name's length without the terminating zero.
    constexpr int64_t kNameChars = 17;
    ForEachLeafRecord(drive, HFSInfoOf(*drive).Attributes, [&](std::span<const uint8_t> node, int64_t at) {
        THFSAttributeKey key;
        if (!DecodeHFSAttributeKey(node, at, key) || !HFSAttributeNameIs(node, key, kName, kNameChars)) return true;
        // An inline attribute: its data starts with the decmpfs header.
        THFSInlineAttribute attribute;
        THFSDecmpfsHeader header;
        // The order matters: the type, size and data offset are looked at only after the attribute
        // has been decoded, and the header only when the attribute is long enough to hold it.
        if (!DecodeHFSInlineAttribute(node, key.Record, attribute) || attribute.RecordType != HFS_ATTR_INLINE_DATA ||
            attribute.Size < HFS_DECMPFS_HEADER_SIZE || !DecodeHFSDecmpfsHeader(node, attribute.Data, header))
            return true;
        if (header.Magic != HFS_DECMPFS_MAGIC) return true;
        if (header.UncompressedSize > 0) sizes[key.FileID] = header.UncompressedSize;
        return sizes.size() < kMaxOverflowRecords;
    });
    return sizes;
}

// Goes from the journal info block to the journal header and takes the size from the latter. Start
// and Size are zeroed first and set together at the end, so a failure at any step leaves both 0.
void THFS::ReadJournalLocation(PDriveInfo drive, THFSInfo& info)
{
    info.Journal.Start = info.Journal.Size = 0;
    if (info.Journal.Info == 0 || info.Journal.Info >= info.TotalBlocks) return;
    const TBlockGeometry g = BlockGeometryOf(*drive, info.BlockSize);
    std::vector<uint8_t> block(512), header(512);
    if (ReadVolumeBytes(drive, g, int64_t(info.Journal.Info) * info.BlockSize, 512, block.data()) > 0) return;
    THFSJournalInfo journalInfo;
    DecodeHFSJournalInfo(block, 0, journalInfo);
    // The info block is found by block number, but the journal's offset is in bytes from the
    // volume's start, hence the comparison with the volume's bytes.
    const int64_t offset = journalInfo.Offset, volumeBytes = info.TotalBlocks * info.BlockSize;
    if (offset <= 0 || offset >= volumeBytes) return;
    if (ReadVolumeBytes(drive, g, offset, 512, header.data()) > 0) return;
    THFSJournalHeader journal;
    if (!DecodeHFSJournalHeader(header, 0, journal) || !HFSJournalHeaderValid(journal)) return;
    const int64_t size = journal.Size;
    // Subtracting is free of overflow, as offset is already known to be below volumeBytes; adding
    // size to offset might not be.
    if (size <= 0 || size > volumeBytes - offset) return;
    info.Journal.Start = offset;
    info.Journal.Size = size;
}

bool THFS::ReadCatalogParams(PDriveInfo drive, int64_t& nodeSize, bool& bigKeys)
{
    // These values stand when the header node cannot be read; the result tells the caller whether
    // they came from the tree.
    nodeSize = 8192;
    bigKeys = true;
    TByteDynArray head;
    ReadForkData(drive, HFSInfoOf(*drive).Catalog, 0, 512, head);
    THFSTreeHeader tree;
    if (!ReadHFSHeaderNode(head, tree)) return false;
    nodeSize = tree.NodeSize;
    bigKeys = tree.BigKeys;
    return true;
}

std::string THFS::ReadVolumeName(PDriveInfo drive)
{
    const THFSInfo& info = HFSInfoOf(*drive);
    TByteDynArray node;
    ReadForkData(drive, info.Catalog, 0, 512, node);
    THFSTreeHeader tree;
    if (!ReadHFSHeaderNode(node, tree)) return {};
    // Down the first pointers to the first leaf, where the root folder's record lies.
    int64_t n = tree.Root;
    // Each node must be one level lower than the one before. With a depth of 3, expected starts at
    // 4, so the root must have height 3, its child 2 and the leaf 1; any other height gives an
    // empty name.
    for (int64_t expected = tree.Depth + 1, steps = 0; n > 0 && steps < 16; ++steps) {
        ReadForkData(drive, info.Catalog, n * tree.NodeSize, tree.NodeSize, node);
        if (static_cast<int64_t>(node.size()) < tree.NodeSize) return {};
        const THFSNodeDescriptor d = ReadHFSNodeDescriptor(node, 0);
        if (d.Height != expected - 1) return {};
        if (d.Height <= 1) {
            THFSCollected c;
            ParseHFSLeafRecords(node, HFS_NODE_DESCRIPTOR_SIZE, false, tree.BigKeys, d.Records,
                                HFSRecordArea(tree.NodeSize, d.Records), n, c);
            std::string name;
            // Returning false ends the search at the root folder. The assignment copies the name
            // into a string of its own, so it outlives the collected records.
            c.ForEach([&](THFSCollected::THandle, const THFSRecord& r, std::string_view n) {
                if (r.ID != HFS_ROOT_FOLDER_ID) return true;
                name = n;
                return false;
            });
            return name;
        }
        const std::vector<int64_t> children = ReadHFSIndexPointers(node, tree.BigKeys, 1);
        n = children.empty() ? 0 : children.front();
        expected = d.Height;
    }
    return {};
}

// Reads a header from a byte offset in the volume; the block size of 1 makes the geometry count in
// bytes. A single unreadable byte refuses the header.
bool THFS::ReadHeaderAt(PDriveInfo drive, int64_t at, THFSInfo& parsed)
{
    std::vector<uint8_t> buf(HFS_VOLUME_HEADER_SIZE);
    const TBlockGeometry g = BlockGeometryOf(*drive, 1);
    if (!g.Valid() || at < 0 || ReadVolumeBytes(drive, g, at, HFS_VOLUME_HEADER_SIZE, buf.data()) > 0) return false;
    return DecodeHFSVolumeHeader(buf, 0, drive->BytesPerSector, parsed);
}

// Fills the drive's record from the volume header or, failing that, its copy. The header is parsed
// aside, so when neither can be used the record stays as it was.
bool THFS::GetDriveInfo(PDriveInfo drive)
{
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
    // A volume already known by its copy goes straight to the copy on later calls.
    if (copy || !ReadHeaderAt(drive, HFS_VOLUME_HEADER_OFFSET, parsed)) {
        // The copy lies 1024 bytes before the volume's end, whatever the sector size.
        copy = drive->SectorsCount > 0 &&
               ReadHeaderAt(drive, drive->SectorsCount * bps - HFS_VOLUME_HEADER_OFFSET, parsed);
        if (!copy) return false;
    }
    parsed.IsVolumeHeaderCopy = copy;
    // The damage gathered so far is carried over, because the assignment below replaces the whole
    // record.
    parsed.Damage = info.Damage;
    if (parsed.TotalBlocks > INT64_MAX / parsed.BlockSize) return false;
    const int64_t volumeSectors = parsed.TotalBlocks * parsed.BlockSize / bps;
    // A drive of unknown size takes it from the header. That works only with the main header, as
    // the copy's place is counted from the drive's end.
    if (drive->SectorsCount <= 0) {
        drive->SectorsCount = volumeSectors;
        drive->Details().DefaultSectorsCount = volumeSectors;
    } else if (copy && drive->SectorsCount > volumeSectors) {
        // A volume known by its copy ends where the drive ends.
        drive->FirstSector += drive->SectorsCount - volumeSectors;
        drive->SectorsCount = volumeSectors;
        drive->Details().DefaultSectorsCount = volumeSectors;
    }
    // Must come before the calls below: they read forks through the drive's stored record, not
    // through parsed.
    info = parsed;
    // A free count above the total cannot be true and leaves the drive's free size alone.
    if (info.FreeBlocks <= info.TotalBlocks) drive->aFreeSize = info.FreeBlocks * info.BlockSize;
    if (info.SectorsPerBlock > 0) drive->Details().DefaultSectorsPerCluster = info.SectorsPerBlock;
    ReadJournalLocation(drive, info);
    // The catalog's extents are completed before its coverage is measured and before the volume
    // name is read from it.
    ReadOverflowExtents(drive, info, HFS_CATALOG_FILE_ID, info.Catalog);
    int64_t covered = 0;
    for (const THFSExtent& e : info.Catalog.Extents) covered += e.Count;
    info.Damage.ShortCatalog = covered < info.Catalog.TotalBlocks;
    info.Damage.CatalogExtentCut = info.Catalog.ExtentCut;
    if (drive->VolumeName.empty()) drive->VolumeName = ReadVolumeName(drive);
    return true;
}
