// ReFS B+ trees: nodes taken apart into live and deleted rows, the leaves of
// a tree, and the tables read when a volume is described (object IDs,
// container bands, the volume name, the free size).
#include <algorithm>

#include "engine/e_uGeneral.h"
#include "engine/refs/e_uReFS.h"
#include "foundation/uUnicode.h"

namespace {

// Walks ReFS B+ trees from a root block down to their leaves and fills the drive's tables, volume
// name and free size from the rows found there. CollectLeaves returns only the addresses of
// leaves, so each loader reads and checks those pages again before decoding rows. Faults met on
// the walk are counted in info.Damage and the rest of the tree is still read. LoadVolumeName finds
// its trees through the object ID table, which must be loaded first. Free size is set only while
// it is negative, so the first source to supply it wins.
bool V1(const TReFSInfo& info) { return info.FSMajorVersion <= 1; }

}  // namespace

// --- Leaves of a tree ------------------------------------------------------------------

void TReFS::CollectLeaves(PDriveInfo drive, bool absolute, std::vector<TReFSPointer>& result, bool deleted,
                          int64_t block)
{
    // Both limits are shared by the whole descent and start afresh for each root, so a second root
    // may pass through pages the first one visited.
    std::unordered_set<int64_t> visited;
    int64_t budget = MaxPages(*drive);
    CollectLeavesFrom(drive, absolute, 255, result, deleted, block, visited, budget);
}

// Descends depth first and appends leaves in row order. maxLevel is exclusive: a node must lie
// below it. deleted is inherited, so everything under a deleted row is reported as deleted. A page
// that fails a check ends its own branch, not the walk.
void TReFS::CollectLeavesFrom(PDriveInfo drive, bool absolute, int32_t maxLevel, std::vector<TReFSPointer>& result,
                              bool deleted, int64_t block, std::unordered_set<int64_t>& visited, int64_t& budget)
{
    TReFSInfo& info = ReFSInfoOf(*drive);
    // Pages are told apart where they lie.
    const int64_t physical = absolute || V1(info) ? block : TranslateBlock(*drive, block);
    // Visited pages are keyed by physical block, so two virtual addresses of one page count as a
    // repeat. This stops cycles, and the budget bounds the number of pages tried.
    if (budget <= 0 || !visited.insert(physical).second) {
        ++info.Damage.LoopedPages;
        return;
    }
    // Spent before the read, so unreadable pages use up the budget too.
    --budget;
    std::vector<uint8_t> page;
    if (!ReadPage(drive, absolute, block, page)) {
        ++info.Damage.UnreadablePages;
        return;
    }
    int64_t addr = 0, objId = 0;
    TReFSNode node;
    if (!CheckPage(*drive, page, REFS_SIG_TREE, addr, objId) ||
        !ReadReFSNode(page, PageHeaderSize(*drive), node)) {
        ++info.Damage.DamagedPages;
        if (!deleted) ++info.Damage.DamagedLivePages;
        return;
    }
    // Version 1 blocks are physical whatever the caller passed. The loaders hand this flag back to
    // ReadPage, inverted, to read the leaf by the same kind of address.
    const bool isVirtual = !absolute && !V1(info);
    // Under a node of level 2, a child of level 1 or 0 is accepted and another level 2 is refused,
    // which also bounds the recursion depth.
    if (node.Level >= maxLevel) {
        ++info.Damage.LoopedPages;  // a level must fall from parent to child
        return;
    }
    if (node.Level == 0) {
        result.push_back({deleted, isVirtual, block});
        return;
    }
    int64_t badEntries = 0;
    const std::vector<TReFSRow> rows = ReadReFSRows(page, node, 0, &badEntries);
    info.Damage.NoteRows(badEntries, 0, !deleted);
    for (const TReFSRow& row : rows) {
        const TReFSRowView view{std::span(page).subspan(row.Start, row.Size)};
        // The field check applies to live rows; a deleted row goes on to the child test below, and
        // the page it leads to is checked when read.
        if (!row.Deleted && !ReFSRowFieldsFit(view)) {
            info.Damage.NoteRows(0, 1, !deleted);
            continue;
        }
        const int64_t child = ReFSChildBlock(view);
        if (child <= 0) continue;
        CollectLeavesFrom(drive, absolute, node.Level, result, deleted || row.Deleted, child, visited, budget);
    }
}

// --- Object ID table ---------------------------------------------------------------------

void TReFS::LoadObjectIDTable(PDriveInfo drive)
{
    TReFSInfo& info = ReFSInfoOf(*drive);
    info.ObjectIDTable.clear();
    const bool v1 = V1(info);
    // Later versions also read the copy of the table. Rows it shares with the first root are
    // dropped as duplicates below, so the copy adds only what is missing.
    std::vector<int64_t> roots = {info.Pointers[rpObjectID]};
    if (!v1) roots.push_back(info.Pointers[rpObjectIDCopy]);
    // Caps the table at 64 rows for each page the walk may visit. On reaching it the load stops
    // and keeps the rows gathered so far.
    const int64_t limit = MaxPages(*drive) * 64;
    std::vector<uint8_t> page;
    for (const int64_t root : roots) {
        if (root <= 0) continue;
        std::vector<TReFSPointer> leaves;
        CollectLeaves(drive, v1, leaves, false, root);
        // Live leaves and rows first, so that within one ID the live row comes first.
        for (const bool all : {false, true}) {
            for (const TReFSPointer& leaf : leaves) {
                if (leaf.Deleted && !all) continue;
                int64_t addr = 0, objId = 0;
                if (!ReadPage(drive, !leaf.Virtual, leaf.Block, page) ||
                    !CheckPage(*drive, page, REFS_SIG_TREE, addr, objId))
                    continue;
                TReFSNode node;
                if (!ReadReFSNode(page, PageHeaderSize(*drive), node)) break;
                // Faults are counted once a leaf: live leaves in the first pass, the others in the second.
                const bool counted = all == leaf.Deleted;
                int64_t badEntries = 0;
                const std::vector<TReFSRow> rows = ReadReFSRows(page, node, 0, &badEntries);
                if (counted) info.Damage.NoteRows(badEntries, 0, !leaf.Deleted);
                for (const TReFSRow& row : rows) {
                    // The second pass meets the live rows again; the duplicate test below drops
                    // those already stored.
                    if (row.Deleted && !all) continue;
                    const TReFSRowView view{std::span(page).subspan(row.Start, row.Size)};
                    if (!row.Deleted && !ReFSRowFieldsFit(view)) {
                        if (counted) info.Damage.NoteRows(0, 1, !leaf.Deleted);
                        continue;
                    }
                    const TReFSObjectIDRow decoded = DecodeReFSObjectIDRow(view, v1);
                    TReFSObjectIDValue value;
                    value.ID = decoded.ID;
                    value.Block = decoded.Block;
                    value.Deleted = leaf.Deleted || row.Deleted;
                    if (value.Block <= 0) continue;
                    auto& table = info.ObjectIDTable;
                    const auto end = std::upper_bound(table.begin(), table.end(), value.ID,
                                                      [](int64_t id, const TReFSObjectIDValue& v) { return id < v.ID; });
                    const auto first = std::lower_bound(table.begin(), end, value.ID,
                                                        [](const TReFSObjectIDValue& v, int64_t id) { return v.ID < id; });
                    // The range from first to end holds the rows of this ID. If it has block 40,
                    // another row with block 40 is skipped, while one with block 72 is inserted at
                    // end, after the existing ones. That keeps the table sorted by ID, as
                    // FindObjectBlock needs, and leaves earlier rows in front.
                    if (std::any_of(first, end, [&](const TReFSObjectIDValue& v) { return v.Block == value.Block; }))
                        continue;
                    if (static_cast<int64_t>(table.size()) >= limit) return;
                    table.insert(end, value);
                }
            }
        }
    }
}

// Binary search that gives the first row of the ID, which may be a deleted one. When the ID is
// absent, block is left unchanged.
bool TReFS::FindObjectBlock(const TDriveInfo& drive, int64_t id, int64_t& block)
{
    const auto& table = ReFSInfoOf(drive).ObjectIDTable;
    const auto it = std::lower_bound(table.begin(), table.end(), id,
                                     [](const TReFSObjectIDValue& v, int64_t k) { return v.ID < k; });
    if (it == table.end() || it->ID != id) return false;
    block = it->Block;
    return true;
}

// --- Container table -----------------------------------------------------------------------

bool TReFS::LoadContainerTable(PDriveInfo drive, int64_t block)
{
    TReFSInfo& info = ReFSInfoOf(*drive);
    TReFSContainerTable table;
    if (block <= 0) return false;
    std::vector<TReFSPointer> leaves;
    CollectLeaves(drive, true, leaves, false, block);
    // Rows of volumes with 4 KiB clusters keep the band's place earlier.
    const bool small = int64_t(info.SectorsPerCluster) * drive->BytesPerSector == 4096;
    int64_t used = 0;
    std::vector<uint8_t> page;
    for (const TReFSPointer& leaf : leaves) {
        int64_t addr = 0, objId = 0;
        if (!ReadPage(drive, true, leaf.Block, page) || !CheckPage(*drive, page, REFS_SIG_TREE, addr, objId)) continue;
        TReFSNode node;
        if (!ReadReFSNode(page, PageHeaderSize(*drive), node) || node.Level != 0) continue;
        // Rows in storage order, each advancing by its own size.
        int64_t r = node.P + node.DataStart;
        for (int64_t i = 0; i < node.IndexCount; ++i) {
            TReFSContainerRow row;
            if (!DecodeReFSContainerRow(page, r, small, row)) break;
            // A zero length would also leave r in place and decode the same row again.
            if (row.Length < 16) break;  // a row smaller than its header ends the table
            if (row.HasKey) {
                TReFSContainerValue value;
                value.BandID = row.BandID;
                // Counts clusters of live leaves. Both the running sum and each addend are at most
                // INT64_MAX / 4, so the addition cannot overflow before it is capped.
                if (!leaf.Deleted) used = std::min(used + std::clamp<int64_t>(row.Used, 0, INT64_MAX / 4), INT64_MAX / 4);
                value.Offset = row.Offset;
                // The first positive band size applies to the whole table.
                if (table.BandSize <= 0 && row.BandSize > 0) table.BandSize = row.BandSize;
                auto& values = table.Values;
                const auto at = std::lower_bound(values.begin(), values.end(), value.BandID,
                                                 [](const TReFSContainerValue& v, int64_t id) { return v.BandID < id; });
                // The first row of a band wins; later rows with the same BandID are ignored, so
                // the values stay sorted and unique.
                if (at == values.end() || at->BandID != value.BandID) values.insert(at, value);
            }
            r += row.Length;
        }
    }
    // The table is built apart from the drive's state, so a failed load leaves the previous
    // container table in place.
    if (table.Values.empty()) return false;
    info.ContainerTable = std::move(table);
    const int64_t spc = info.SectorsPerCluster;
    // SectorsPerCluster must be non-zero by now. With 1,048,576 sectors of 512 bytes, 8 per
    // cluster and 100,000 clusters used, 248,576 sectors or 127,270,912 bytes are free. If used
    // exceeds the volume, the free size stays unset but the container table is still accepted.
    if (used <= info.VolumeSectors / spc && info.VolumeSectors <= INT64_MAX / drive->BytesPerSector &&
        drive->aFreeSize < 0)
        drive->aFreeSize = (info.VolumeSectors - used * spc) * drive->BytesPerSector;
    return true;
}

// --- Volume name and free size ------------------------------------------------------------

void TReFS::LoadVolumeName(PDriveInfo drive)
{
    if (!drive->VolumeName.empty()) return;
    TReFSInfo& info = ReFSInfoOf(*drive);
    std::vector<uint8_t> page;
    // The second object is tried when the first is absent or gives no name.
    for (const int64_t id : {int64_t(0x500), int64_t(0x501)}) {
        int64_t block = 0;
        if (!FindObjectBlock(*drive, id, block)) continue;
        std::vector<TReFSPointer> leaves;
        CollectLeaves(drive, V1(info), leaves, false, block);
        for (const TReFSPointer& leaf : leaves) {
            int64_t addr = 0, objId = 0;
            if (!ReadPage(drive, !leaf.Virtual, leaf.Block, page) || !CheckPage(*drive, page, REFS_SIG_TREE, addr, objId))
                continue;
            TReFSNode node;
            // Gives up on this object's remaining leaves and goes on to the next ID.
            if (!ReadReFSNode(page, PageHeaderSize(*drive), node)) break;
            for (const TReFSRow& row : ReadReFSRows(page, node)) {
                const TReFSVolumeInfoRow decoded = DecodeReFSVolumeInfoRow({std::span(page).subspan(row.Start, row.Size)});
                if (decoded.Key != REFS_VOLUME_NAME_KEY) continue;
                drive->VolumeName = decoded.Name;
                break;
            }
            if (!drive->VolumeName.empty()) return;
        }
    }
}

// Sums the free units in the live rows of the single page at Pointers[1], read by physical
// address, without descending to other pages. Each failed check returns with the free size as it
// was.
void TReFS::ReadAllocatorFreeSize(PDriveInfo drive)
{
    TReFSInfo& info = ReFSInfoOf(*drive);
    std::vector<uint8_t> page;
    int64_t addr = 0, objId = 0;
    if (!ReadPage(drive, true, info.Pointers[1], page) || !CheckPage(*drive, page, REFS_SIG_TREE, addr, objId)) return;
    TReFSNode node;
    if (!ReadReFSNode(page, PageHeaderSize(*drive), node)) return;
    int64_t sum = 0;
    for (const TReFSRow& row : ReadReFSRows(page, node)) {
        if (row.Deleted) continue;
        sum += ReFSAllocatorFree({std::span(page).subspan(row.Start, row.Size)});
    }
    if (drive->BytesPerSector <= 0 || info.VolumeSectors > INT64_MAX / drive->BytesPerSector) return;
    const int64_t volumeBytes = info.VolumeSectors * drive->BytesPerSector;
    // A unit is 0x4000000 bytes, or 64 MiB. A 1 GiB volume holds 16 of them, so a sum of 5 gives
    // 335,544,320 bytes and a sum of 17 is refused. Comparing by division first keeps the product
    // within the volume size.
    if (sum <= volumeBytes / 0x4000000 && drive->aFreeSize < 0) drive->aFreeSize = sum * 0x4000000;
}
