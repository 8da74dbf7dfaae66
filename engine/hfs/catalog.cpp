// HFS+ catalog: the B-tree walk from the root with the records left in the
// free space of the leaves, the journal's copies of old leaves, and the
// report into the catalog with deleted copies merged.
#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/e_uGeneral.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/hfs/e_uHFS.h"
#include "foundation/uMessageLoop.h"
#include "foundation/uUnicode.h"

namespace {
constexpr int64_t kJournalWindow = 256;  // sectors read at once from the journal

// Both counters move together, so the numbers by fault add up to the total.
void NoteDamagedNode(THFSDamage& damage, THFSStatus why)
{
    ++damage.DamagedNodes;
    ++damage.NodeFaults[static_cast<int>(why)];
}

// Strips bytes up to 0x20 from both ends. The cast matters where char is signed: UTF-8 bytes from
// 0x80 up would compare as negative and be stripped too.
std::string Trimmed(const std::string& s)
{
    size_t a = 0, b = s.size();
    while (a < b && uint8_t(s[a]) <= 0x20) ++a;
    while (b > a && uint8_t(s[b - 1]) <= 0x20) --b;
    return s.substr(a, b - a);
}

// Gives the last collected entry the thread describes the thread's name; False when none is it.
bool ApplyThreadName(const THFSThreadRecord& thread, THFSCollected& c)
{
    THFSCollected::THandle at;
    if (!c.FindLast(uint32_t(thread.ParentID), uint32_t(thread.ID), at)) return false;
    // A blank thread name does not overwrite the entry's own, yet the thread still counts as used,
    // since its entry was found.
    if (!Trimmed(thread.Name).empty() && c.Name(at) != thread.Name) c.Rename(at, thread.Name);
    return true;
}

// Keeps a thread that found no entry. The same thread can turn up in several old copies of a leaf,
// so one equal in identifier, parent and name is added once; a nameless one is of no use and is
// dropped.
void AddThreadRecord(THFSThreadRecord thread, std::vector<THFSThreadRecord>& threads)
{
    if (thread.Name.empty()) return;
    for (const THFSThreadRecord& t : threads)
        if (t.ID == thread.ID && t.ParentID == thread.ParentID && t.Name == thread.Name) return;
    threads.push_back(std::move(thread));
}

// Threads that name a collected entry are used up.
void ApplyLeftoverThreads(THFSCollected& c)
{
    if (c.Threads.empty()) return;
    // A second try is needed because a thread can be read before its entry. Records are sorted by
    // parent: the thread of folder 30 lies under key 30, but if that folder sits in folder 500 its
    // record lies under key 500, in a later leaf.
    std::vector<THFSThreadRecord> left;
    for (THFSThreadRecord& t : c.Threads)
        if (!ApplyThreadName(t, c)) left.push_back(std::move(t));
    c.Threads = std::move(left);
}
}  // namespace

// Identifiers 1 and 2, the root's parent and the root folder, both become the program's root
// directory, so entries of the root folder hang directly under it. Other identifiers pass
// unchanged.
int64_t MapHFSParentID(int64_t id)
{
    return id == HFS_ROOT_PARENT_ID || id == HFS_ROOT_FOLDER_ID ? CLUSTER_ROOT_DIR : id;
}

// Reads records one after another from start, not through the node's offset table, so it runs on
// past the counted ones into the free space, where removed records may remain. It stops at the
// first bytes that do not decode as a key and a known record. Returns how many records were taken,
// threads included; position is stored with each file entry.
int64_t ParseHFSLeafRecords(std::span<const uint8_t> buf, int64_t start, bool deleted, bool bigKeys, int64_t count,
                            int64_t area, int64_t position, THFSCollected& out)
{
    const int64_t size = static_cast<int64_t>(buf.size());
    int64_t taken = 0;
    if (area <= 0 || start < 0) return 0;
    // The sum is held at the largest value instead of overflowing. The area may reach past the
    // buffer, so the loop tests the buffer's size as well.
    const int64_t end = start > INT64_MAX - area ? INT64_MAX : start + area;
    int64_t pos = start;
    std::string name;
    int64_t i = 0;
    for (; pos < end && pos + 2 <= size; ++i) {
        // With a count of 3, records 0 to 2 are live and those from 3 on are stale; for an old
        // copy or a freed node all are stale.
        const bool r = deleted || i >= count;
        THFSCatalogKey key;
        if (!DecodeHFSCatalogKey(buf, pos, bigKeys, key)) break;
        DecodeHFSName(buf, key.NameAt, key.NameBytes, r, name);
        // The position moves past the key before the record is judged, so a stale record refused
        // below is searched again from its own first bytes and the loop still advances.
        pos = key.Key.End;
        const uint16_t type = HFSCatalogRecordType(buf, pos);
        if (type == HFS_FOLDER_RECORD || type == HFS_FILE_RECORD) {
            THFSCatalogEntry rec;
            if (!DecodeHFSCatalogEntry(buf, pos, rec)) break;
            const bool isFile = type == HFS_FILE_RECORD;
            // A stale record must look whole; else its bytes are read again as the next key.
            if (r && (rec.ID == 0 || rec.Reserved2 != 0 || (isFile && rec.Reserved1 != 0))) continue;
            // Identifier 0 names nothing, live or not.
            if (rec.ID != 0 && (rec.FileMode & HFS_MODE_TYPE) == (isFile ? HFS_MODE_FILE : HFS_MODE_FOLDER)) {
                THFSRecord e;
                e.ParentID = uint32_t(key.ParentID);
                e.ID = uint32_t(rec.ID);
                e.Flags = (isFile ? 0 : THFSRecord::Folder) | (r ? THFSRecord::Deleted : 0);
                e.Times[0] = rec.CreateDate;
                e.Times[1] = rec.ContentModDate;
                e.Times[2] = rec.AttributeModDate;
                e.Times[3] = rec.AccessDate;
                if (isFile) {
                    // A negative size is shown as 0 here; the damage test below goes back to the
                    // raw value.
                    e.Size = std::max<int64_t>(0, rec.DataFork.LogicalSize);
                    // A compressed file keeps its data in its resource fork or an attribute.
                    if ((rec.OwnerFlags & HFS_OWNER_COMPRESSED) && e.Size == 0) {
                        e.Flags |= THFSRecord::Compressed;
                        e.Size = std::max<int64_t>(0, rec.ResourceFork.LogicalSize);
                    }
                    e.Position = position;
                    // Only the extents inside the record are looked at, and empty slots are not
                    // counted as pieces.
                    int extents = 0;
                    int64_t blocks = 0;
                    for (const THFSExtent& x : rec.DataFork.Extents) {
                        extents += x.Count != 0;
                        blocks += x.Count;
                    }
                    if (extents > 1) e.Flags |= THFSRecord::Fragmented;
                    // A size cannot be true when it is negative, when it is 0 although blocks are
                    // held, or when the extents hold more blocks than the fork states: extents of
                    // 4 and 2 blocks against a total of 5 mark the file. Compressed files are left
                    // out, as their data fork is empty by design.
                    const int64_t logical = rec.DataFork.LogicalSize;
                    if (!(e.Flags & THFSRecord::Compressed) &&
                        (logical < 0 || (logical == 0 && blocks > 0) || blocks > int64_t(rec.DataFork.TotalBlocks)))
                        e.Flags |= THFSRecord::SizeDamaged;
                }
                out.Index(out.Append(e, name));
                ++taken;
            }
            // The record is stepped over even when it was not taken, so identifier 0 or a mode of
            // the wrong kind costs one record and not the rest of the leaf.
            pos += rec.Size;
        } else if (type == HFS_FOLDER_THREAD || type == HFS_FILE_THREAD) {
            THFSThreadFields thread;
            if (!DecodeHFSThreadRecord(buf, pos, thread)) break;
            THFSThreadRecord t;
            // In a thread record the key's parent field holds the item's own identifier; its real
            // parent and name are in the record's data.
            t.ID = key.ParentID;
            t.ParentID = thread.ParentID;
            t.Folder = type == HFS_FOLDER_THREAD;
            t.Name = DecodeHFSName(buf, thread.NameAt, thread.NameBytes, r);
            pos += thread.Size;
            if (!ApplyThreadName(t, out)) AddThreadRecord(std::move(t), out.Threads);
            ++taken;
        } else {
            // Without a known type the record's length is unknown too, so the next key cannot be
            // found. In zeroed free space this is the normal end.
            break;
        }
    }
    // A live leaf that holds fewer records than it counts lost the rest.
    if (!deleted && i < count) ++out.CutLeaves;
    return taken;
}

// Gives the child node numbers in the order they are stored. A record that does not decode, or a
// child of 0, ends the list early, so it can be shorter than count.
std::vector<int64_t> ReadHFSIndexPointers(std::span<const uint8_t> node, bool bigKeys, int64_t count)
{
    std::vector<int64_t> children;
    const int64_t size = static_cast<int64_t>(node.size());
    int64_t pos = HFS_NODE_DESCRIPTOR_SIZE;
    for (int64_t i = 0; i < count && pos + 2 <= size; ++i) {
        THFSIndexRecord record;
        if (!DecodeHFSIndexRecord(node, pos, bigKeys, record) || record.Child == 0) break;
        children.push_back(record.Child);
        // An index record is its key followed by a child number of four bytes.
        pos = record.Key.End + 4;
    }
    return children;
}

// Walks the leaf like ParseHFSLeafRecords but collects nothing: it returns the offset of the
// file's data fork within the node, or -1. It takes no record count, so it runs until the node
// ends or a record fails to decode. The compressed flag is written only when the file is found; a
// caller has to set it beforehand.
int64_t FindHFSFileRecord(std::span<const uint8_t> node, int64_t fileID, bool bigKeys, bool* compressed)
{
    const int64_t size = static_cast<int64_t>(node.size());
    int64_t pos = HFS_NODE_DESCRIPTOR_SIZE;
    while (pos + 2 <= size) {
        THFSKeyLength key;
        if (!DecodeHFSKeyLength(node, pos, bigKeys, key)) break;
        pos = key.End;
        if (pos + 2 > size) break;
        const uint16_t type = HFSCatalogRecordType(node, pos);
        if (type == HFS_FOLDER_RECORD) {
            pos += HFS_FOLDER_RECORD_SIZE;
        } else if (type == HFS_FILE_RECORD) {
            THFSCatalogEntry rec;
            if (!DecodeHFSCatalogEntry(node, pos, rec)) break;
            if (rec.ID == fileID) {
                // The flag alone is not enough: a file with bytes in its data fork is read from
                // there.
                if (compressed) *compressed = (rec.OwnerFlags & HFS_OWNER_COMPRESSED) && rec.DataFork.LogicalSize == 0;
                return pos + THFSCatalogEntry::DataForkOffset;
            }
            pos += rec.Size;
        } else if (type == HFS_FOLDER_THREAD || type == HFS_FILE_THREAD) {
            THFSThreadFields thread;
            if (!DecodeHFSThreadRecord(node, pos, thread)) break;
            pos += thread.Size;
        } else {
            break;
        }
    }
    return -1;
}

// Collects the catalog's records in stages: the tree from its root, then leaves whose count is in
// doubt, then the leaf chain if records are still missing, and last a sweep of unvisited nodes if
// the tree was damaged. The stages share the visited set, so a leaf parsed in one is not parsed
// again in the next. False means the tree header was unusable; a cancelled pass returns true with
// what was collected by then.
bool THFS::WalkCatalog(PDriveInfo drive, THFSCollected& out, bool progress)
{
    THFSInfo& info = HFSInfoOf(*drive);
    TByteDynArray head;
    // The node size is not known until the header is decoded, so only the first 512 bytes are read
    // at this point.
    ReadForkData(drive, info.Catalog, 0, 512, head);
    THFSTreeHeader tree;
    if (head.size() < 512 || !ReadHFSTreeHeader(head, HFS_NODE_DESCRIPTOR_SIZE, tree)) {
        NoteDamagedNode(info.Damage, head.size() < 512 ? THFSStatus::ReadFailed : THFSStatus::BadValue);
        return false;
    }
    // A header node whose kind is damaged still holds the tree's header record.
    if (ReadHFSNodeDescriptor(head, 0).Kind != HFS_NODE_HEADER) NoteDamagedNode(info.Damage, THFSStatus::BadMagic);
    int64_t forkBlocks = 0;
    for (const THFSExtent& e : info.Catalog.Extents) forkBlocks += e.Count;
    // Whole nodes the extents really cover: 1000 blocks of 4096 bytes with nodes of 8192 give 500,
    // so pointers from 1 to 499 are valid, node 0 being the header.
    const int64_t nodes = forkBlocks * info.BlockSize / tree.NodeSize;
    info.Damage.CatalogWalked = true;
    const int64_t total = info.FilesCount + info.FoldersCount;
    // Each node is walked once, whatever pointers lead to it.
    std::unordered_set<int64_t> visited;
    int64_t statedRecords = 0;
    std::vector<std::pair<int64_t, int64_t>> unsure;  // leaf node, records its offsets hold
    // Each node waits with its parent's height, and must itself be one lower. The root has no
    // parent and gets depth plus one: at depth 3 it is pushed with 4, its children with 3 and the
    // leaves with 2, which must then state height 1.
    std::vector<std::pair<int64_t, int64_t>> stack{{tree.Root, std::min(tree.Depth, HFS_MAX_TREE_HEIGHT) + 1}};
    TByteDynArray node;
    while (!stack.empty()) {
        const auto [n, expected] = stack.back();
        stack.pop_back();
        // Node 0 is passed over without a fault, since a tree without records has no root; other
        // numbers outside the file are damage.
        if (n <= 0 || n >= nodes) {
            if (n != 0) NoteDamagedNode(info.Damage, THFSStatus::OutOfRange);
            continue;
        }
        // This also ends the walk when damaged pointers form a loop.
        if (!visited.insert(n).second) {
            ++info.Damage.RepeatedNodes;
            continue;
        }
        if (!ContinuePass()) return true;
        ReadForkData(drive, info.Catalog, n * tree.NodeSize, tree.NodeSize, node);
        if (static_cast<int64_t>(node.size()) < tree.NodeSize) {
            NoteDamagedNode(info.Damage, THFSStatus::ReadFailed);
            continue;
        }
        THFSNodeDescriptor d = ReadHFSNodeDescriptor(node, 0);
        // Height and kind must agree: height 1 belongs to leaves and greater heights to index
        // nodes.
        const bool consistent = d.Height >= 1 && d.Height <= HFS_MAX_TREE_HEIGHT &&
                                (d.Kind == HFS_NODE_LEAF) == (d.Height == 1) &&
                                (d.Kind == HFS_NODE_LEAF || d.Kind == HFS_NODE_INDEX);
        if (d.Height != expected - 1) {
            NoteDamagedNode(info.Damage, THFSStatus::BadValue);
            // A header whose depth lies still leads to the root, which states its own height.
            // A node passed over is left to the sweep of leaves below.
            if (n != tree.Root || !consistent) {
                // Taken out of the set again, the node can still be walked if another pointer
                // reaches it with the right height.
                visited.erase(n);
                continue;
            }
        }
        // The count is lowered to what the node's offsets bear out, so a wild number cannot send
        // the readers beyond the real records.
        const int64_t records = HFSRecordCount(node);
        if (records < d.Records) {
            NoteDamagedNode(info.Damage, THFSStatus::BadValue);
            d.Records = static_cast<int32_t>(records);
        }
        if (d.Records <= 0) {
            // Every node of the tree holds a record: a zero count lies. An
            // index node's children are taken from its offsets instead.
            NoteDamagedNode(info.Damage, THFSStatus::BadValue);
            // An index node that states 0 records but has 40 offsets is read for 40 children. A
            // leaf keeps its count and is settled below with the other doubtful ones.
            if (d.Height > 1) d.Records = static_cast<int32_t>(records);
        }
        if (d.Height <= 1) {
            statedRecords += d.Records;
            // More offsets than the count: a count that lies, or offsets left
            // behind by removed records. The header's total tells, after the walk.
            if (records > d.Records) {
                unsure.push_back({n, records});
                continue;
            }
            // The parser reports a short leaf only by raising this counter, so the value before
            // the call is kept to compare with.
            const int64_t cut = out.CutLeaves;
            ParseHFSLeafRecords(node, HFS_NODE_DESCRIPTOR_SIZE, false, tree.BigKeys, d.Records,
                                HFSRecordArea(tree.NodeSize, d.Records), n, out);
            if (out.CutLeaves > cut) NoteDamagedNode(info.Damage, THFSStatus::BadValue);
            // The catalog takes the first 0.6 of the progress and the journal the rest: 500
            // entries of 1000 show 0.3. Stale entries count as well and can exceed the total,
            // hence the limit.
            if (progress && total > 0)
                ReportReaderProgress(0.6 * std::min(1.0, double(out.Count()) / double(total)));
        } else {
            const std::vector<int64_t> children = ReadHFSIndexPointers(node, tree.BigKeys, d.Records);
            // Pushed from last to first, because the stack gives back the newest: children 5, 9
            // and 12 are walked in that order, which keeps the leaves in key order.
            for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, d.Height});
        }
    }
    // Leaves whose offsets hold more records than their count: the records
    // the header's total misses are read as live.
    int64_t missing = tree.LeafRecords - statedRecords;
    // A leaf that states 10 records and has 14 offsets, with 3 missing in total, is read with 13
    // as live. What lies after them is still parsed, but as stale. When nothing is missing, the
    // stated count stands.
    for (const auto& [n, records] : unsure) {
        if (!ContinuePass()) return true;
        ReadForkData(drive, info.Catalog, n * tree.NodeSize, tree.NodeSize, node);
        if (static_cast<int64_t>(node.size()) < tree.NodeSize) continue;
        const int64_t stated = ReadHFSNodeDescriptor(node, 0).Records;
        const int64_t count = missing > 0 ? std::min(records, stated + missing) : stated;
        if (count > stated) {
            NoteDamagedNode(info.Damage, THFSStatus::BadValue);
            missing -= count - stated;
        }
        ParseHFSLeafRecords(node, HFS_NODE_DESCRIPTOR_SIZE, false, tree.BigKeys, count,
                            HFSRecordArea(tree.NodeSize, count), n, out);
    }
    // Fewer leaf records than the header counts: an index node lost some of its pointers. The
    // leaf chain (the first leaf, then each one's forward link) gives the leaves not walked.
    if (missing > 0) {
        info.Damage.UnreachedRecords = missing;
        std::unordered_set<int64_t> chained;
        // Leaves already walked are read once more, but only for their forward link. The chained
        // set ends a chain that loops, and a node that fails to read or is no leaf ends it too, as
        // its link cannot be followed.
        for (int64_t n = tree.FirstLeaf; n > 0 && n < nodes && chained.insert(n).second && ContinuePass();) {
            ReadForkData(drive, info.Catalog, n * tree.NodeSize, tree.NodeSize, node);
            if (static_cast<int64_t>(node.size()) < tree.NodeSize) break;
            const THFSNodeDescriptor d = ReadHFSNodeDescriptor(node, 0);
            if (d.Kind != HFS_NODE_LEAF || d.Height != 1) break;
            const int64_t records = std::min<int64_t>(d.Records, HFSRecordCount(node));
            if (visited.insert(n).second && records > 0) {
                ParseHFSLeafRecords(node, HFS_NODE_DESCRIPTOR_SIZE, false, tree.BigKeys, records,
                                    HFSRecordArea(tree.NodeSize, records), n, out);
                info.Damage.ChainedRecords += records;
            }
            n = d.Next;
        }
    }
    // A walk that met no damage and sweeps no leaf finds a live file again by its key.
    out.ByKey = unsure.empty() && missing <= 0 && info.Damage.DamagedNodes == 0 && info.Damage.RepeatedNodes == 0;
    // A tree that broke anywhere: every leaf node of the catalog file not
    // walked yet is read; one the header's map calls free holds old records.
    if (info.Damage.DamagedNodes > 0 || info.Damage.RepeatedNodes > 0) {
        info.Damage.LeavesSwept = true;
        // So far only 512 bytes of the header node were held; its map of used nodes needs the
        // whole node.
        ReadForkData(drive, info.Catalog, 0, tree.NodeSize, head);
        // First node of each extent after the first: a node past the drive's
        // or its source's end skips the rest of its extent.
        std::vector<int64_t> extentEnds;
        int64_t blocks = 0;
        for (const THFSExtent& e : info.Catalog.Extents) {
            blocks += e.Count;
            // Extents of 100 and 50 blocks of 4096 bytes, with nodes of 8192, give the ends 50 and
            // 75.
            extentEnds.push_back(blocks * info.BlockSize / tree.NodeSize);
        }
        TReadReport report;
        for (int64_t k = 1; k < nodes && ContinuePass(); ++k) {
            if (visited.count(k)) continue;
            ReadForkData(drive, info.Catalog, k * tree.NodeSize, tree.NodeSize, node, 0, &report);
            if (report.OutsideBytes >= tree.NodeSize || report.SourceEndBytes >= tree.NodeSize) {
                // Finds the first end beyond k. With ends 50 and 75, an unreachable node 20 sets k
                // to 49 and the loop's own step makes it 50, the next extent's first node. In the
                // last extent the jump leads past the final node and the sweep ends.
                const auto next = std::upper_bound(extentEnds.begin(), extentEnds.end(), k);
                if (next == extentEnds.end()) break;
                k = *next - 1;
                continue;
            }
            if (static_cast<int64_t>(node.size()) < tree.NodeSize) continue;
            const THFSNodeDescriptor d = ReadHFSNodeDescriptor(node, 0);
            if (d.Kind != HFS_NODE_LEAF || d.Height != 1) continue;
            const int64_t records = std::min<int64_t>(d.Records, HFSRecordCount(node));
            if (records <= 0) continue;
            // A node the map calls free is parsed as deleted from its first record on; one in use
            // gives live records up to its count.
            ParseHFSLeafRecords(node, HFS_NODE_DESCRIPTOR_SIZE, !HFSNodeInUse(head, k), tree.BigKeys, records,
                                HFSRecordArea(tree.NodeSize, records), k, out);
            if (k % 256 == 0) ProcessMessages();
        }
    }
    // Done after the last stage, since a swept or chained leaf may hold the entry a thread was
    // waiting for.
    ApplyLeftoverThreads(out);
    return true;
}

// Looks at each sector of the journal for the start of a leaf node, and parses what it finds as
// deleted records, because a copy may be older than the catalog. An entry's position is here the
// sector counted from the volume's start, not a node number.
void THFS::ScanJournal(PDriveInfo drive, THFSCollected& out, bool progress)
{
    const THFSInfo& info = HFSInfoOf(*drive);
    const int64_t bps = drive->BytesPerSector;
    if (info.Journal.Start <= 0 || info.Journal.Size <= 0 || bps <= 0) return;
    // These values stand if ReadCatalogParams does not replace them.
    int64_t nodeSize = 8192;
    bool bigKeys = true;
    ReadCatalogParams(drive, nodeSize, bigKeys);
    const int64_t first = info.Journal.Start / bps, n = info.Journal.Size / bps;
    TByteDynArray buf(static_cast<size_t>(kJournalWindow * bps));
    for (int64_t i = 0; i < n; i += kJournalWindow) {
        const int64_t count = std::min(kJournalWindow, n - i);
        // Cleared before each read so that a short read leaves zeros and not the previous window's
        // leaves, which would be parsed again at wrong positions. A zeroed descriptor has height 0
        // and is passed over.
        std::fill(buf.begin(), buf.end(), uint8_t(0));
        // A failed read ends the scan but not the method: threads are still applied and the
        // collection is still marked as coming from copies.
        if (ReadSectors(drive, drive->FirstSector + first + i, count, buf.data()) <= 0) break;
        const std::span<const uint8_t> window(buf.data(), static_cast<size_t>(count * bps));
        for (int64_t c = 0; c < count; ++c) {
            if (i + c == 0) continue;  // the journal header
            const THFSNodeDescriptor d = ReadHFSNodeDescriptor(window, c * bps);
            if (d.Kind != HFS_NODE_LEAF || d.Height != 1 || d.Records <= 0) continue;
            ParseHFSLeafRecords(window, c * bps + HFS_NODE_DESCRIPTOR_SIZE, true, bigKeys, d.Records,
                                HFSRecordArea(nodeSize, d.Records), first + i + c, out);
        }
        if (progress) ReportReaderProgress(0.6 + 0.4 * std::min(1.0, double(i + count) / double(n)));
        if (!ContinuePass()) return;
    }
    ApplyLeftoverThreads(out);
    out.FromCopies = true;
}

// Puts one entry into the catalog. A live one is added at once; a deleted one is first compared
// with the entries under the same parent by identifier, name and kind. A live match makes it
// needless, a deleted match takes over what it lacks, and without a match it is added. This relies
// on live entries being reported before deleted ones.
void THFS::ReportEntry(TFile& entry)
{
    TFileInfo& f = entry.FileInfo;
    if (!f.blnDeleted) {
        Files.Add(f, entry.ParentCluster, true);
        return;
    }
    for (const int64_t n : GetParentClusters(f.aDriveNumber, entry.ParentCluster)) {
        TFile found;
        if (!Files.Get(n, found) || found.FileInfo.FirstCluster != f.FirstCluster ||
            found.FileInfo.strName != f.strName || found.FileInfo.blnFolder != f.blnFolder)
            continue;
        if (!found.FileInfo.blnDeleted) return;
        TFileInfo& g = found.FileInfo;
        bool changed = false;
        // A thread-only entry gets the record's times.
        if (g.TimeStamp.dtModified == 0 && g.TimeStamp.dtCreated == 0 && f.TimeStamp.dtModified != 0) {
            g.TimeStamp = f.TimeStamp;
            changed = true;
        }
        if (g.aSize <= 0 && f.aSize > 0) {
            g.aSize = g.DefaultSize = f.aSize;
            changed = true;
        }
        // Only an entry without a known place takes one over. Copies at sectors 50 and then 90
        // with sizes 100 and 120 leave 120 and 90; a place outside the journal is used only while
        // no journal copy has been noted.
        if (g.FirstSector < 0 && f.aSize > 0) {
            if (f.JournalPosition > 0) {
                // The copy found last in the journal wins.
                g.aSize = g.DefaultSize = f.aSize;
                g.JournalPosition = f.JournalPosition;
                changed = true;
            } else if (g.JournalPosition <= 0 && f.FirstSector >= 0) {
                g.FirstSector = f.FirstSector;
                changed = true;
            }
        }
        // The entry was changed in a local object, so it has to be written back.
        if (changed) Files.SetFileInfo(n, g);
        return;
    }
    Files.Add(f, entry.ParentCluster, true);
}

// Empties the collection into the catalog in three rounds: live records, deleted records, then
// threads that matched no record. With deleted set, the first round only moves records over to the
// second. The collection's records are used up afterwards, so anything needed from them has to be
// taken before this call.
void THFS::ReportCollected(int32_t driveNumber, bool deleted, THFSCollected& collected, int64_t copyAt)
{
    // Live entries first, so a stale copy of one is merged away; the deleted
    // ones wait in a collection of their own while the blocks are freed.
    THFSCollected later;
    later.FromCopies = collected.FromCopies;
    TFile e;
    // The callback cannot break off the drain itself, so after a cancelled pass the flag makes the
    // remaining calls do nothing.
    bool stopped = false;
    const auto report = [&](const THFSCollected& from, const THFSRecord& r, std::string_view name) {
        from.Fill(r, name, e, copyAt);
        e.ParentCluster = MapHFSParentID(e.ParentCluster);
        e.FileInfo.blnDeleted = true;
        e.FileInfo.aDriveNumber = driveNumber;
        ReportEntry(e);
        stopped = !ContinuePass();
    };
    collected.Drain([&](const THFSRecord& r, std::string_view name) {
        // The root folder is the directory the others hang under, so it is not listed as an entry.
        if (stopped || name.empty() || r.ID == HFS_ROOT_FOLDER_ID) return;
        if (deleted || (r.Flags & THFSRecord::Deleted)) {
            later.Append(r, name);
            return;
        }
        collected.Fill(r, name, e, copyAt);
        e.ParentCluster = MapHFSParentID(e.ParentCluster);
        e.FileInfo.aDriveNumber = driveNumber;
        ReportEntry(e);
        stopped = !ContinuePass();
    });
    if (stopped) return;
    later.Drain([&](const THFSRecord& r, std::string_view name) {
        if (!stopped) report(later, r, name);
    });
    if (stopped) return;
    // Threads come last so that one whose item was already reported meets that entry in
    // ReportEntry and adds nothing new; only an otherwise unknown item gets an entry from its
    // thread.
    for (const THFSThreadRecord& t : collected.Threads) {
        if (t.ID == HFS_ROOT_FOLDER_ID || Trimmed(t.Name).empty()) continue;
        TFile e;
        TFiles::ClearInfo(e.FileInfo, driveNumber);
        e.FileInfo.blnDeleted = true;
        e.ParentCluster = MapHFSParentID(t.ParentID);
        e.FileInfo.FirstCluster = t.ID;
        e.FileInfo.blnFolder = t.Folder;
        e.FileInfo.strName = t.Name;
        // A thread without its record: the file's size and data are unknown.
        if (!t.Folder) e.FileInfo.Overwritten = owDamaged;
        ReportEntry(e);
        if (!ContinuePass()) return;
    }
}

// Replaces the sizes of compressed files, for which the parser could only note the resource fork's
// length. A file not found in the table keeps that length. It has to run before the collection is
// reported, and reads no table when there is no compressed file.
void THFS::ApplyCompressedSizes(PDriveInfo drive, THFSCollected& collected)
{
    if (collected.CompressedCount() == 0) return;
    const std::unordered_map<int64_t, int64_t> sizes = ReadCompressedSizes(drive);
    collected.ForEach([&](THFSCollected::THandle at, const THFSRecord& r, std::string_view) {
        if (!(r.Flags & THFSRecord::Compressed)) return true;
        const auto it = sizes.find(r.ID);
        if (it != sizes.end()) collected.SetSize(at, it->second);
        return true;
    });
}

namespace {
// The root folder's name, from its folder record or thread.
std::string VolumeNameOf(const THFSCollected& c)
{
    std::string name;
    bool found = false;
    c.ForEach([&](THFSCollected::THandle, const THFSRecord& r, std::string_view n) {
        // The flag is set anew for each record, so the walk has to stop at the root's live record
        // for it to stay true.
        found = r.ID == HFS_ROOT_FOLDER_ID && !(r.Flags & THFSRecord::Deleted);
        if (found) name = n;
        return !found;
    });
    if (found) return name;
    for (const THFSThreadRecord& t : c.Threads)
        if (t.ID == HFS_ROOT_FOLDER_ID) return t.Name;
    return {};
}
}  // namespace

// Runs the catalog and then the journal through one collection. The walk's result is not asked
// for: even with an unusable tree header, the journal may still hold leaves.
void THFS::AnalyseSystem(TDriveContext context)
{
    TDriveInfo& drive = context.Drive;
    RunReaderAnalysis(drive, {
        [&] { HFSInfoOf(drive).Damage = THFSDamage(); },
        [&] { return GetDriveInfo(&drive); },
        [&] {
            THFSCollected collected;
            WalkCatalog(&drive, collected, true);
            // Counted, like the volume name below, before ReportCollected empties the collection.
            // Deleted records are left out, since a stale size says nothing about the volume's
            // state.
            collected.ForEach([&](THFSCollected::THandle, const THFSRecord& r, std::string_view) {
                if ((r.Flags & THFSRecord::SizeDamaged) && !(r.Flags & THFSRecord::Deleted))
                    ++HFSInfoOf(drive).Damage.BadSizes;
                return true;
            });
            ApplyCompressedSizes(&drive, collected);
            if (drive.VolumeName.empty()) drive.VolumeName = VolumeNameOf(collected);
            ReportCollected(context.Number, false, collected);
            // A stopped analysis leaves out the journal; otherwise the collection is cleared so
            // that catalog entries are not reported a second time as deleted.
            if (!IsAnalysing) return;
            collected.Clear();
            ScanJournal(&drive, collected, true);
            ApplyCompressedSizes(&drive, collected);
            ReportCollected(context.Number, true, collected);
        },
        nullptr,
        nullptr,
    });
}

// Lists the files into result without touching the catalog of found files, first from the tree and
// then from the journal. The callback gets each entry as it is found and can end the listing
// through canBreak.
void THFS::GetFiles(PDriveInfo drive, TFileArray& result, bool rootDirOnly, const TOnFilesGotten& onFilesGotten)
{
    if (!drive || !IsAnalysing || !GetDriveInfo(drive)) return;
    bool canBreak = false;
    // The journal can hold the same leaf many times, so a deleted entry is listed once for each
    // parent, identifier, kind and name. The first one found is kept; live entries are not
    // filtered.
    std::set<std::tuple<int64_t, int64_t, bool, std::string>> deletedSeen;
    const auto emit = [&](TFile e, bool deleted) {
        if (canBreak || e.FileInfo.strName.empty() || e.FileInfo.FirstCluster == HFS_ROOT_FOLDER_ID) return;
        // The parent is mapped before the root-only test, which compares with the mapped value.
        e.ParentCluster = MapHFSParentID(e.ParentCluster);
        e.FileInfo.blnDeleted = deleted || e.FileInfo.blnDeleted;
        e.FileInfo.aDriveNumber = -1;
        if (rootDirOnly && e.ParentCluster != CLUSTER_ROOT_DIR) return;
        if (e.FileInfo.blnDeleted &&
            !deletedSeen.insert({e.ParentCluster, e.FileInfo.FirstCluster, e.FileInfo.blnFolder, e.FileInfo.strName})
                 .second)
            return;
        result.push_back(e);
        if (onFilesGotten) onFilesGotten(drive, TFileArray{e}, canBreak);
    };
    const auto emitAll = [&](THFSCollected& c, bool deleted) {
        // The walk is not broken off when the callback asks to stop; emit ignores the remaining
        // entries instead.
        c.ForEach([&](THFSCollected::THandle, const THFSRecord& r, std::string_view name) {
            TFile e;
            c.Fill(r, name, e);
            emit(std::move(e), deleted);
            return true;
        });
        ProcessMessages();
        if (!IsAnalysing || canBreak) return;
        for (const THFSThreadRecord& t : c.Threads) {
            if (t.ID == HFS_ROOT_FOLDER_ID || Trimmed(t.Name).empty()) continue;
            TFile e;
            TFiles::ClearInfo(e.FileInfo, -1);
            e.ParentCluster = t.ParentID;
            e.FileInfo.FirstCluster = t.ID;
            e.FileInfo.blnFolder = t.Folder;
            e.FileInfo.strName = t.Name;
            if (!t.Folder) e.FileInfo.Overwritten = owDamaged;
            // Listed as deleted in either pass, because no record was found for the thread.
            emit(e, true);
        }
    };
    THFSCollected collected;
    WalkCatalog(drive, collected, false);
    ApplyCompressedSizes(drive, collected);
    emitAll(collected, false);
    if (!IsAnalysing || canBreak) return;
    collected.Clear();
    ScanJournal(drive, collected, false);
    ApplyCompressedSizes(drive, collected);
    emitAll(collected, true);
}
