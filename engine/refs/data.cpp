// ReFS file data: the entry's row found again in its page, its attribute
// table (streams, resident or by extent), data by file offset, fragments,
// and size on disk.
#include <algorithm>
#include <cstring>

#include "engine/e_uGeneral.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/refs/e_uReFS.h"
#include "foundation/uMessageLoop.h"

namespace {

// Bounds one read and its buffer in GetFileData, and so the time between two ProcessMessages
// calls: with 4 KiB clusters at most 256 KiB.
constexpr int64_t kMaxRunClusters = 64;

bool V1(const TReFSInfo& info) { return info.FSMajorVersion <= 1; }

// An unknown code gives an empty name; the stream is still listed, with its number in aType.
std::string TypeName(int64_t code)
{
    switch (code) {
    case 0x10: return "$STANDARD_INFORMATION";
    case 0x30: return "$FILENAME";
    case 0x38: return "$DIR_LINK";
    case 0x40: return "$OBJECT_ID";
    case 0x50: return "$OBSOLETE";
    case 0x60: return "$VOLUME_NAME";
    case 0x70: return "$VOLUME_INFO";
    case 0x80: return "$DATA";
    case 0x90: return "$INDEX_ROOT";
    case 0xA0: return "$INDEX_ALLOCATION";
    case 0xB0: return "$NAMED_DATA";
    case 0xC0: return "$REPARSE_POINT";
    case 0xD0: return "$EA_INFORMATION";
    case 0xE0: return "$EA";
    default: return {};
    }
}

// Adds an extent in FileOffset order; one that repeats an offset or overlaps
// a neighbour is dropped.
void InsertExtent(std::vector<TReFSExtent>& list, const TReFSExtent& e)
{
    if (e.Count <= 0 || e.FileOffset < 0 || e.Block < 0 || e.Block > INT64_MAX / 4) return;
    // The list is kept sorted and free of overlaps, so only the two neighbours of the insertion
    // point need a look. With extents at 0 and 16, each 8 long, a new one at 8 of length 8 fits
    // exactly, while one at 4 of length 2 is refused because 0 + 8 > 4.
    const auto at = std::lower_bound(list.begin(), list.end(), e.FileOffset,
                                     [](const TReFSExtent& x, int64_t off) { return x.FileOffset < off; });
    if (at != list.end() && at->FileOffset < e.FileOffset + e.Count) return;
    if (at != list.begin() && std::prev(at)->FileOffset + std::prev(at)->Count > e.FileOffset) return;
    list.insert(at, e);
}

// Holes count, since the furthest end decides: extents 0+4 and 10+2 end at cluster 12, or 49,152
// bytes with 4 KiB clusters. A product too large for 64 bits becomes INT64_MAX instead of
// overflowing.
int64_t ExtentsEndInBytes(const std::vector<TReFSExtent>& list, int64_t clusterBytes)
{
    int64_t end = 0;
    for (const TReFSExtent& e : list) end = std::max(end, e.FileOffset + e.Count);
    return end > INT64_MAX / std::max<int64_t>(clusterBytes, 1) ? INT64_MAX : end * clusterBytes;
}

// An unnamed data stream is preferred, then the first data stream of whatever name; null when
// there is none. The pointer leads into the given list, which must outlive it and stay unchanged.
const TReFSStream* MainDataStream(const std::vector<TReFSStream>& streams)
{
    for (const TReFSStream& s : streams)
        if (s.ADS.aType == REFS_ATTR_DATA && s.ADS.Name.empty()) return &s;
    for (const TReFSStream& s : streams)
        if (s.ADS.aType == REFS_ATTR_DATA) return &s;
    return nullptr;
}

}  // namespace

namespace {

// Decodes extent rows of one node (a leaf) into the list.
void AddExtentRows(std::span<const uint8_t> buf, const TReFSNode& node, bool v1, bool withDeleted,
                   std::vector<TReFSExtent>& list)
{
    for (const TReFSRow& r : ReadReFSRows(buf, node, v1 ? 0 : REFS_EXTENT_ROW_V3)) {
        if (r.Deleted && !withDeleted) continue;
        const TReFSExtentRow row = DecodeReFSExtentRow({buf.subspan(r.Start, r.Size)}, v1);
        TReFSExtent e;
        e.FileOffset = row.FileOffset;
        e.Block = row.Block;
        e.Count = row.Count;
        // A deleted row only when it looks like an extent.
        if (r.Deleted && (e.Count == 0 || e.FileOffset % 16 != 0)) continue;
        // Of overlapping rows the one read first keeps its place, because InsertExtent refuses the
        // later one.
        InsertExtent(list, e);
    }
}

}  // namespace

// Finds the entry's row again in its tree page and decodes the attribute rows embedded in it. The
// latest entry's streams are cached, as reading a file in pieces asks for the same list each time.
// An entry whose page or row cannot be read gives an empty list.
std::vector<TReFSStream> TReFS::LoadStreams(PDriveInfo drive, const TFile& file)
{
    const TFileInfo& fi = file.FileInfo;
    // The page of the entry's row: by its first sector, or first of a list as older saved analyses keep it.
    const int64_t spc = ReFSInfoOf(*drive).SectorsPerCluster;
    // With 8 sectors per cluster, first sector 800 means page 100; 804 does not start a cluster,
    // so the page stays -1 and nothing is read.
    int64_t rowPage = -1;
    if (!fi.FirstClusters.empty())
        rowPage = fi.FirstClusters[0];
    else if (fi.FirstSector >= 0 && spc > 0 && fi.FirstSector % spc == 0)
        rowPage = fi.FirstSector / spc;
    TCacheKey key{drive->Identity, rowPage, fi.FirstCluster, fi.blnFolder, fi.strName};
    if (key == cacheKey_) return cacheStreams_;
    // Set before the page is read, so a failed lookup is remembered too and repeated calls for
    // that entry answer empty at once.
    cacheKey_ = key;
    cacheStreams_.clear();
    if (key.Page < 0) return cacheStreams_;
    const TReFSInfo& info = ReFSInfoOf(*drive);
    const bool v1 = V1(info);
    const int64_t clusterBytes = int64_t(info.SectorsPerCluster) * drive->BytesPerSector;
    std::vector<uint8_t> page;
    int64_t addr = 0, objId = 0;
    TReFSNode node;
    // The page number is a physical block, so it is read without translation through the container
    // table.
    if (!ReadPage(drive, true, key.Page, page) || !CheckPage(*drive, page, REFS_SIG_TREE, addr, objId) ||
        !ReadReFSNode(page, PageHeaderSize(*drive), node))
        return cacheStreams_;
    for (const TReFSRow& r : ReadReFSRows(page, node)) {
        const TReFSRowView row{std::span<const uint8_t>(page).subspan(r.Start, r.Size)};
        const uint32_t type = row.KeyType();
        const int64_t vo = row.ValueOffset();
        // A folder is known by the object its page belongs to, a file by the FileId in its own
        // row, because one page can hold the rows of many files.
        if (fi.blnFolder) {
            if (type != REFS_ROW_FOLDER || objId != fi.FirstCluster) continue;
        } else if (type != REFS_ROW_FILE || DecodeReFSEntryFixed(row, v1).FileId != fi.FirstCluster) {
            continue;
        }
        TReFSNode attrs;
        // Leaves the loop rather than trying the next row: this was the entry's row, and without
        // its attribute node there are no streams.
        if (!ReadReFSNode(row.Bytes, vo, attrs)) break;
        std::vector<TReFSStream> streams;
        for (const TReFSRow& a : ReadReFSRows(row.Bytes, attrs)) {
            const TReFSRowView ar{row.Bytes.subspan(a.Start, a.Size)};
            const TReFSAttributeRow attribute = DecodeReFSAttributeRow(ar);
            TReFSStream s;
            s.ADS.aType = attribute.Type;
            s.ADS.sType = TypeName(s.ADS.aType);
            s.ADS.Name = attribute.Name;
            if (s.ADS.aType == REFS_ATTR_DATA) {
                // Must be asked before this stream joins the list: only the first unnamed data
                // stream of a file gets the mark.
                const bool unnamedYet = std::none_of(streams.begin(), streams.end(), [](const TReFSStream& x) {
                    return x.ADS.aType == REFS_ATTR_DATA && x.ADS.Name.empty();
                });
                s.ADS.IsSystem = !fi.blnFolder && s.ADS.Name.empty() && unnamedYet;
                const TReFSStreamRoot root = DecodeReFSStreamRoot(ar);
                s.ADS.aSize = root.Size;
                s.AllocatedSize = root.AllocatedSize;
                TReFSNode extents;
                if (ReadReFSNodeHeader(ar.Bytes, root.NodeAt, extents)) {
                    // At level 0 the extents lie inside the attribute row itself; above it the
                    // rows lead to child pages, whose leaves are collected and read one by one.
                    if (extents.Level == 0) {
                        AddExtentRows(ar.Bytes, extents, v1, true, s.Extents);
                    } else {
                        for (const TReFSRow& c : ReadReFSRows(ar.Bytes, extents)) {
                            const int64_t child = ReFSChildBlock({ar.Bytes.subspan(c.Start, c.Size)});
                            if (child <= 0) continue;
                            std::vector<TReFSPointer> leaves;
                            CollectLeaves(drive, v1, leaves, false, child);
                            std::vector<uint8_t> leafPage;
                            for (size_t i = 0; i < leaves.size(); ++i) {
                                int64_t la = 0, lo = 0;
                                TReFSNode ln;
                                // An unreadable leaf costs only its own extents. The others keep
                                // their file offsets, so the gap it leaves is later filled with
                                // zeros.
                                if (!ReadPage(drive, !leaves[i].Virtual, leaves[i].Block, leafPage) ||
                                    !CheckPage(*drive, leafPage, REFS_SIG_TREE, la, lo) ||
                                    !ReadReFSNode(leafPage, PageHeaderSize(*drive), ln))
                                    continue;
                                // Deleted rows are taken only from the last leaf under each child:
                                // of three leaves, only the one with i = 2. If that leaf cannot be
                                // read, none are taken for this child.
                                AddExtentRows(leafPage, ln, v1, i + 1 == leaves.size(), s.Extents);
                            }
                        }
                    }
                }
                // A missing size is replaced: for folders and named streams by the end of the
                // extents, for a file's unnamed stream by the entry's own size. A named stream
                // whose extents end at cluster 3 of 4 KiB gets 12,288 bytes.
                const bool sizeFromExtents = s.ADS.aSize <= 0 && (fi.blnFolder || !s.ADS.Name.empty());
                if (sizeFromExtents) s.ADS.aSize = ExtentsEndInBytes(s.Extents, clusterBytes);
                else if (s.ADS.aSize <= 0) s.ADS.aSize = fi.aSize;
                if (s.AllocatedSize <= 0) s.AllocatedSize = s.ADS.aSize;
            } else {
                s.ADS.IsSystem = true;
                s.Resident = true;
                std::span<const uint8_t> bytes;
                if (DecodeReFSResident(ar, s.ADS.aSize, bytes)) s.InternalData.assign(bytes.begin(), bytes.end());
            }
            streams.push_back(std::move(s));
            ProcessMessages();
        }
        cacheStreams_ = std::move(streams);
        break;
    }
    return cacheStreams_;
}

// A negative adsNumber asks for the main data stream, any other is an index into the list of
// LoadStreams, the same order FillADS returns. The result is cut at the stream's end and stays
// empty when nothing can be delivered; holes come back as zeros.
void TReFS::GetFileData(PDriveInfo drive, TByteDynArray& result, const TFile& file, int64_t start, int64_t size,
                        int32_t adsNumber, int32_t incDataSector)
{
    result.clear();
    if (!drive || start < 0 || size <= 0) return;
    TReFSInfo& info = ReFSInfoOf(*drive);
    // Needed before LoadStreams, which divides by the cluster size to find the entry's page.
    if (info.SectorsPerCluster <= 0 && !GetDriveInfo(drive)) return;
    // A copy of the cached list: s points into it, so it stays valid even if the cache is refilled
    // while ProcessMessages runs below.
    const std::vector<TReFSStream> streams = LoadStreams(drive, file);
    const TReFSStream* s = nullptr;
    if (adsNumber < 0)
        s = MainDataStream(streams);
    else if (adsNumber < static_cast<int32_t>(streams.size()))
        s = &streams[adsNumber];
    if (!s) return;
    if (s->Resident) {
        const int64_t length = static_cast<int64_t>(s->InternalData.size());
        if (start >= length) return;
        const int64_t n = std::min(size, length - start);
        result.assign(s->InternalData.begin() + start, s->InternalData.begin() + start + n);
        return;
    }
    if (s->Extents.empty()) return;
    // The main stream stops at the entry's size, a named one at its own.
    const int64_t limit = adsNumber < 0 || (s->ADS.Name.empty() && s == MainDataStream(streams))
                              ? file.FileInfo.aSize
                              : s->ADS.aSize;
    if (start >= limit) return;
    const int64_t spc = info.SectorsPerCluster, bps = drive->BytesPerSector, c = spc * bps;
    if (c <= 0) return;
    // No more than the extents reach.
    const int64_t want = std::min({size, limit - start, ExtentsEndInBytes(s->Extents, c) - start});
    if (want <= 0) return;
    result.resize(static_cast<size_t>(want));
    std::vector<uint8_t> buf;
    int64_t done = 0;
    while (done < want) {
        const int64_t pos = start + done;
        // Cluster and offset within it: with 4,096-byte clusters, position 10,000 is cluster 2,
        // offset 1,808.
        const int64_t k = pos / c, o = pos % c;
        // The extent that holds cluster k, by file offset; none: a hole.
        const auto it = std::upper_bound(s->Extents.begin(), s->Extents.end(), k,
                                         [](int64_t x, const TReFSExtent& e) { return x < e.FileOffset; });
        int64_t run = 1;
        int64_t sector = -1;
        // The search gives the first extent starting after k, so only the one before it can hold
        // k, and only if it reaches that far.
        if (it != s->Extents.begin() && k < std::prev(it)->FileOffset + std::prev(it)->Count) {
            const TReFSExtent& e = *std::prev(it);
            const int64_t n = k - e.FileOffset;
            run = std::min(e.Count - n, kMaxRunClusters);
            // An extent with block 0 has no place on the volume: sector stays -1 and its clusters
            // are filled with zeros.
            if (e.Block > 0) {
                // Neighbouring clusters of an extent may be mapped apart, so the run is cut to
                // what lies together and can be fetched in one read.
                run = ContiguousClusters(*drive, e.Block + n, run);
                sector = BlockToSector(*drive, false, e.Block + n);
            }
        } else if (it != s->Extents.end()) {
            // In a hole, zeros go up to the next extent at most, so that its data is not passed
            // over.
            run = std::min(it->FileOffset - k, kMaxRunClusters);
        }
        // No more clusters than the rest needs: from offset 1,808 with 5,000 bytes left, (1,808 +
        // 5,000 + 4,095) / 4,096 = 2. The minimum of 1 makes sure that each round moves forward.
        run = std::max<int64_t>(1, std::min(run, (o + want - done + c - 1) / c));
        const int64_t piece = std::min(run * c - o, want - done);
        if (sector >= 0) {
            // Whole clusters are read into a buffer cleared first, so a range left unread comes
            // out as zeros rather than as bytes of the previous run.
            buf.assign(static_cast<size_t>(run * c), 0);
            const int64_t at = int64_t(incDataSector) + drive->FirstSector + sector;
            if (at >= 0) ReadSectors(drive, at, run * spc, buf.data());
            std::memcpy(result.data() + done, buf.data() + o, static_cast<size_t>(piece));
        } else {
            std::memset(result.data() + done, 0, static_cast<size_t>(piece));
        }
        done += piece;
        ProcessMessages();
    }
}

// Lists where the main stream lies, as volume sector, sector within the file and count. Unlike the
// read in GetFileData, the drive's first sector is not added.
void TReFS::GetFileFragments(PDriveInfo drive, const TFile& file, TFileFragments& result)
{
    result.clear();
    if (!drive) return;
    const TReFSInfo& info = ReFSInfoOf(*drive);
    const int64_t spc = info.SectorsPerCluster, bps = drive->BytesPerSector;
    if (spc <= 0 || bps <= 0) return;
    const std::vector<TReFSStream> streams = LoadStreams(drive, file);
    const TReFSStream* s = MainDataStream(streams);
    if (!s) return;
    // Rounded up to whole sectors: 10,000 bytes in sectors of 512 are 20.
    const int64_t total = (file.FileInfo.aSize + bps - 1) / bps;
    for (const TReFSExtent& e : s->Extents) {
        if (e.Block <= 0 || e.FileOffset > INT64_MAX / spc) continue;
        // Placed by file offset: a hole before it shifts nothing.
        for (int64_t n = 0; n < e.Count;) {
            const int64_t run = ContiguousClusters(*drive, e.Block + n, e.Count - n);
            const int64_t inFile = (e.FileOffset + n) * spc;
            // Cuts off the part of the last cluster beyond the file's end: with 20 sectors in all
            // and 8 per cluster, an extent at cluster 2 starts at sector 16 and counts 4. An
            // extent wholly past the end gives 0 or less and is left out.
            const int64_t count = std::min(run * spc, total - inFile);
            const int64_t sector = BlockToSector(*drive, false, e.Block + n);
            if (count <= 0 || sector < 0) break;
            result.push_back({sector, inFile, count});
            n += run;
        }
    }
}

// The allocated size of the main stream, for which LoadStreams falls back to the data size when
// none is recorded; 0 when the entry has no data stream.
int64_t TReFS::GetSizeOnDisk(PDriveInfo drive, const TFile& file)
{
    if (!drive) return 0;
    const std::vector<TReFSStream> streams = LoadStreams(drive, file);
    const TReFSStream* s = MainDataStream(streams);
    return s ? s->AllocatedSize : 0;
}

// The order must stay that of LoadStreams, because a position in this list is what GetFileData
// takes as adsNumber.
void TReFS::FillADS(PDriveInfo drive, const TFile& file, TADSDynArray& result)
{
    result.clear();
    if (!drive) return;
    for (const TReFSStream& s : LoadStreams(drive, file)) result.push_back(s.ADS);
}

void TReFS::ClearMemory()
{
    // Key and streams are reset together: a key kept without its streams would make LoadStreams
    // answer that entry with an empty list.
    cacheKey_ = TCacheKey();
    cacheStreams_.clear();
}
