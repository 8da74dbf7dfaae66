// Recognition of an APFS container (or a lone volume superblock) in a
// sector buffer, and the container: the newest checkpoint superblock that
// passes its checksum, its object map and its volumes.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/apfs/e_uAPFS.h"
#include "engine/drives/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/sectors/e_uReadSectors.h"

// Recognises APFS superblocks and describes a container in the record kept per drive. GetDriveInfo
// collects superblock copies from block 0 and the descriptor area, tries them from the highest
// transaction down and resolves the listed volumes through ReadObjectMap; volumes that come out
// missing or damaged are searched for on the drive. ReadBlock, ReadNode and ReadObjectMap depend
// on the block size and block count in that record, so both must be set before they are called.
// The rest numbers (volume, object) pairs: TAPFSKeys hands out rising keys, and TAPFSKeyIndex
// hashes the pairs that arrive out of order.
TAPFS APFS;

TAPFSInfo& APFSInfoOf(const TDriveInfo& drive) { return APFS.Volumes.For(drive); }

namespace {
// Caps the descriptor blocks read per container, summed over all its runs.
constexpr int64_t kMaxDescBlocks = 1 << 16;
// Mappings beyond this number are dropped, while the walk over the tree goes on.
constexpr size_t kMaxMapElements = 1 << 22;

constexpr int64_t kSearchBefore = 2048;   // blocks before the container's object map
constexpr int64_t kSearchGiveUp = 8192;   // blocks in a row without an object
constexpr int64_t kSearchChunkBytes = 1 << 20;

struct TCandidate {
    int64_t Xid = 0;
    int64_t Block = 0;
};

// The volume superblocks of ids (the container's map names none of them),
// searched block by block from shortly before the container's object map at
// mapBlock until a long run of blocks holds no object: of each volume the
// newest copy not newer than maxXid that passes its checksum. Answers them
// in the order of ids; a volume not found is left out.
std::vector<TAPFSVolume> SearchVolumeSuperblocks(PDriveInfo drive, const TBlockGeometry& bytes, int64_t blockSize,
                                                 int64_t blockCount, int64_t mapBlock, int64_t maxXid,
                                                 const std::vector<int64_t>& ids)
{
    std::vector<TAPFSVolume> found(ids.size());
    // -1 marks a volume not found yet; it lies below any transaction accepted, so the first sound
    // copy wins over it.
    std::vector<int64_t> foundXid(ids.size(), -1);
    const int64_t perChunk = std::max<int64_t>(1, kSearchChunkBytes / blockSize);
    std::vector<uint8_t> buf(static_cast<size_t>(perChunk * blockSize));
    int64_t run = 0;
    // The run of empty blocks carries over from chunk to chunk. With the map at block 5000 the
    // search starts at block 2952 and stops once 8193 blocks in a row held no object.
    for (int64_t b = std::max<int64_t>(0, mapBlock - kSearchBefore); b < blockCount && run <= kSearchGiveUp;) {
        const int64_t n = std::min(perChunk, blockCount - b);
        // What cannot be read comes back as zeros, which hold no object.
        ReadVolumeBytes(drive, bytes, b * blockSize, n * blockSize, buf.data());
        for (int64_t k = 0; k < n && run <= kSearchGiveUp; ++k) {
            const std::span<const uint8_t> block(buf.data() + k * blockSize, static_cast<size_t>(blockSize));
            TAPFSObjectHeader h;
            if (!ReadAPFSObjectHeader(block, 0, h) || h.Oid == 0 || !APFSChecksumValid(block)) {
                ++run;
                continue;
            }
            // Any object with a valid checksum restarts the count, not just a volume superblock,
            // so the search continues for as long as it meets metadata.
            run = 0;
            TAPFSVolume v;
            // A volume superblock is a virtual object: no storage bits.
            if (h.Type != APFS_TYPE_VOLUME_SUPERBLOCK || (h.Flags & APFS_OBJECT_STORAGE_MASK) != 0 || h.Xid > maxXid ||
                !DecodeAPFSVolumeSuperblock(block, 0, v))
                continue;
            for (size_t i = 0; i < ids.size(); ++i) {
                // Of two copies with the same transaction the one met first stays.
                if (ids[i] != v.ID || h.Xid <= foundXid[i]) continue;
                foundXid[i] = h.Xid;
                found[i] = v;
                // Converts from container blocks to drive sectors: block 300 of 4096 bytes on a
                // drive with 512-byte sectors gives sector 2400.
                found[i].SuperBlockSector = (b + k) * (blockSize / drive->BytesPerSector);
            }
        }
        b += n;
    }
    std::vector<TAPFSVolume> result;
    for (size_t i = 0; i < ids.size(); ++i)
        if (foundXid[i] >= 0) result.push_back(std::move(found[i]));
    return result;
}
}  // namespace

bool TAPFS::IsPartition(std::span<const uint8_t> buf, int64_t aStart)
{
    // The magic first: most sectors end here.
    const uint32_t magic = APFSMagicAt(buf, aStart);
    if (magic != APFS_CONTAINER_MAGIC && magic != APFS_VOLUME_MAGIC) return false;
    TAPFSContainerSuperblock sb;
    // There is only a buffer here and no drive to ask, so 512 stands in as the sector size.
    if (DecodeAPFSContainerSuperblock(buf, aStart, 512, sb)) return true;
    TAPFSVolume v;
    return DecodeAPFSVolumeSuperblock(buf, aStart, v);
}

// Fails without touching out when the record has no valid block size yet or the block lies outside
// the container; a partly unreadable block also counts as a failure.
bool TAPFS::ReadBlock(PDriveInfo drive, int64_t block, std::vector<uint8_t>& out)
{
    const TAPFSInfo& info = APFSInfoOf(*drive);
    if (!APFSBlockSizeValid(info.BlockSize, drive->BytesPerSector) || block < 0 || block >= info.TotalBlockCount)
        return false;
    out.assign(static_cast<size_t>(info.BlockSize), 0);
    const TBlockGeometry g = BlockGeometryOf(*drive, info.BlockSize);
    return ReadVolumeBytes(drive, g, block * info.BlockSize, info.BlockSize, out.data()) == 0;
}

TAPFSStatus TAPFS::ReadNode(PDriveInfo drive, int64_t block, std::vector<uint8_t>& buf, TAPFSTreeInfo& tree,
                            TAPFSNode& node)
{
    if (!ReadBlock(drive, block, buf)) {
        // Reset, so that a caller reusing the node does not see the entries of the one read
        // before.
        node = TAPFSNode();
        return TAPFSStatus::ReadFailed;
    }
    return DecodeAPFSNode(buf, tree, node);
}

void NoteDamagedNode(TAPFSDamage& damage, TAPFSStatus why)
{
    ++damage.DamagedNodes;
    const auto k = static_cast<size_t>(why);
    // The total above counts every fault; the count by cause is kept only for a status that has a
    // place in the array.
    if (k < std::size(damage.NodeFaults)) ++damage.NodeFaults[k];
}

// Flattens the object map's tree into a sorted list, using a stack instead of recursion. Damaged
// nodes are counted and passed over, so the list may be incomplete but still holds what the
// readable nodes gave.
void TAPFS::ReadObjectMap(PDriveInfo drive, int64_t mapBlock, TAPFSMap& map)
{
    map.clear();
    TAPFSInfo& info = APFSInfoOf(*drive);
    std::vector<uint8_t> buf;
    TAPFSObjectMapPhys omap;
    if (!ReadBlock(drive, mapBlock, buf) || !DecodeAPFSObjectMap(buf, 0, omap)) {
        ++info.Damage.BadObjectMaps;
        return;
    }
    const int64_t root = omap.TreeRoot;
    std::vector<int64_t> visited;
    TAPFSTreeInfo tree;
    // (block, allowed level) pairs still to read.
    std::vector<std::pair<int64_t, int>> todo{{root, kAPFSMaxLevel}};
    while (!todo.empty()) {
        const auto [block, allowed] = todo.back();
        todo.pop_back();
        // visited is kept sorted for the binary search. A block reached a second time is counted
        // as a cycle and not read again, which bounds the walk on a looping tree.
        auto at = std::lower_bound(visited.begin(), visited.end(), block);
        if (at != visited.end() && *at == block) {
            NoteDamagedNode(info.Damage, TAPFSStatus::Cycle);
            continue;
        }
        visited.insert(at, block);
        TAPFSNode node;
        TAPFSStatus status = ReadNode(drive, block, buf, tree, node);
        // Levels must fall on the way down: children of a node at level 2 are queued with 2 and
        // may be at level 1 or 0 only.
        if (status == TAPFSStatus::Ok && node.Level >= allowed) status = TAPFSStatus::BadValue;
        if (status != TAPFSStatus::Ok) {
            NoteDamagedNode(info.Damage, status);
            continue;
        }
        // A truncated node is counted as damaged, yet the entries it still has are used.
        if (node.Truncated) NoteDamagedNode(info.Damage, TAPFSStatus::OutOfRange);
        for (const TAPFSEntry& e : node.Entries) {
            if (e.Key.size() < 16 || e.Value.size() < 8) continue;
            TAPFSMapElement m;
            if (node.Level > 0) {
                todo.emplace_back(APFSChildPointer(e.Value), node.Level);
            } else if (map.size() < kMaxMapElements && DecodeAPFSMapEntry(e.Key, e.Value, m)) {
                map.push_back(m);
            }
        }
    }
    // The stack takes children last to first, so the mappings do not arrive in key order.
    std::sort(map.begin(), map.end(), [](const TAPFSMapElement& a, const TAPFSMapElement& b) {
        return a.Oid != b.Oid ? a.Oid < b.Oid : a.Xid < b.Xid;
    });
}

// Fills the drive's record from the newest usable checkpoint. Returning false before any candidate
// is collected leaves the record as it was; when no candidate can be used, the record is emptied
// except for its keys and the count of bad checkpoints.
bool TAPFS::GetDriveInfo(PDriveInfo drive)
{
    if (!drive) return false;
    TAPFSInfo& info = APFSInfoOf(*drive);
    // A record marked this way was not built from a container superblock, so it stands as it is
    // and is not parsed again.
    if (info.IsContainerBroken) return true;
    if (drive->BytesPerSector <= 0) {
        drive->BytesPerSector = DriveSectorSize(*drive);
        drive->Details().DefaultBytesPerSector = drive->BytesPerSector;
    }
    // A block size of 1 makes the offsets passed with this geometry plain byte offsets.
    const TBlockGeometry bytes = BlockGeometryOf(*drive, 1);
    if (!bytes.Valid()) return false;
    // Block 0 names the block size and the checkpoint area.
    std::vector<uint8_t> buf(static_cast<size_t>(kAPFSMaxBlock));
    TAPFSContainerSuperblock sb0;
    // The block size is not known yet, so the smallest block is read and decoded first; the full
    // block is read again below, once its size is known.
    if (ReadVolumeBytes(drive, bytes, 0, kAPFSMinBlock, buf.data()) > 0 ||
        !DecodeAPFSContainerSuperblock(buf, 0, drive->BytesPerSector, sb0))
        return false;
    const int64_t bs = sb0.BlockSize;
    // The buffer must be exactly one block long, since the checksum is tested over all of it.
    buf.resize(static_cast<size_t>(bs));
    if (ReadVolumeBytes(drive, bytes, 0, bs, buf.data()) > 0) return false;

    TAPFSInfo parsed;
    // The keys are set aside here and put back at the end, so numbers already handed out stay
    // valid when the container is read again.
    parsed.Keys = std::move(info.Keys);
    std::vector<TCandidate> candidates;
    // Judges whatever buf holds now, so the block must be read into it first. Copies with another
    // block size are ignored, bad checksums are counted, and of equal transactions the first copy
    // is kept, which favours block 0.
    auto consider = [&](int64_t block) {
        TAPFSContainerSuperblock sb;
        if (!DecodeAPFSContainerSuperblock(buf, 0, drive->BytesPerSector, sb) || sb.BlockSize != bs) return;
        if (!APFSChecksumValid(buf)) {
            ++parsed.Damage.BadCheckpoints;
            return;
        }
        for (const TCandidate& c : candidates)
            if (c.Xid == sb.Header.Xid) return;
        candidates.push_back({sb.Header.Xid, block});
    };
    consider(0);
    // A run of blocks of the descriptor area, read until a read fails.
    int64_t scanned = 0;
    auto scanArea = [&](int64_t base, int64_t count) {
        // Comparing with the difference avoids an overflow of base + count: in a container of 1000
        // blocks, base 900 with count 200 is refused because 200 exceeds 100.
        if (base <= 0 || count <= 0 || base >= sb0.BlockCount || count > sb0.BlockCount - base) return;
        for (int64_t b = base; b < base + count && scanned < kMaxDescBlocks; ++b, ++scanned) {
            if (ReadVolumeBytes(drive, bytes, b * bs, bs, buf.data()) > 0) break;
            consider(b);
        }
    };
    if (!sb0.DescIsTree) {
        scanArea(sb0.DescBase, sb0.DescBlocks);
    } else if (sb0.DescBase > 0 && sb0.DescBase < sb0.BlockCount &&
               ReadVolumeBytes(drive, bytes, sb0.DescBase * bs, bs, buf.data()) == 0) {
        // The area as a tree: a single leaf whose values name the runs of blocks.
        TAPFSTreeInfo tree;
        TAPFSNode node;
        // The runs are copied out before any is scanned, because scanArea overwrites the buffer
        // the node was parsed from.
        std::vector<std::pair<int64_t, int64_t>> runs;
        if (ParseAPFSNode(buf, tree, node) && node.Level == 0)
            for (const TAPFSEntry& e : node.Entries)
                if (TAPFSDescriptorRun run; DecodeAPFSDescriptorRun(e.Value, run))
                    runs.emplace_back(run.Base, run.Count);
        for (const auto& [base, count] : runs) scanArea(base, count);
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const TCandidate& a, const TCandidate& b) { return a.Xid > b.Xid; });

    // Newest first: the first copy whose volumes read; else the newest that parses.
    // What reading their object maps meets counts as the container's damage.
    bool taken = false;
    TAPFSInfo best;
    std::vector<int64_t> bestIDs, bestRead, bestMissing;  // listed; of the volumes read; not read
    std::vector<int64_t> bestUnsound;  // of the volumes read, those whose superblock's checksum or id fails
    int64_t tried = 0, skipped = 0;
    // Cleared once before the loop, so faults met in the object maps of all checkpoints tried add
    // up.
    info.Damage = TAPFSDamage();
    for (const TCandidate& c : candidates) {
        if (ReadVolumeBytes(drive, bytes, c.Block * bs, bs, buf.data()) > 0) continue;
        TAPFSContainerSuperblock sb;
        if (!DecodeAPFSContainerSuperblock(buf, 0, drive->BytesPerSector, sb)) continue;
        TAPFSInfo& t = info;  // the object map is read through the drive's own record
        // ReadObjectMap and ReadBlock check against these fields, so they must be set for each
        // candidate before its map is read.
        t.BlockSize = bs;
        t.SectorsPerBlock = bs / drive->BytesPerSector;
        t.TotalBlockCount = sb.BlockCount;
        t.Volumes.clear();
        TAPFSInfo candidate;
        candidate.BlockSize = bs;
        candidate.SectorsPerBlock = bs / drive->BytesPerSector;
        candidate.TotalBlockCount = sb.BlockCount;
        candidate.MapID = sb.MapID;
        candidate.UUID = sb.UUID;
        candidate.CheckpointXid = sb.Header.Xid;
        candidate.CheckpointSector = c.Block * candidate.SectorsPerBlock;
        TAPFSMap map;
        if (!sb.VolumeIDs.empty()) ReadObjectMap(drive, sb.MapID, map);
        std::vector<uint8_t> vbuf;
        std::vector<int64_t> read, missing, unsound;
        for (int64_t id : sb.VolumeIDs) {
            const TAPFSMapElement* e = FindAPFSMapping(map, id, sb.Header.Xid);
            TAPFSVolume v;
            if (!e || !ReadBlock(drive, e->Address, vbuf) || !DecodeAPFSVolumeSuperblock(vbuf, 0, v)) {
                missing.push_back(id);
                continue;
            }
            v.SuperBlockSector = e->Address * candidate.SectorsPerBlock;
            // Its own checksum or id failing: kept as the map gives it unless a sound copy is found.
            if (!APFSChecksumValid(vbuf) || v.ID != id) {
                unsound.push_back(id);
                // The listed id is forced on the volume, so a sound copy found later can be
                // matched to it.
                v.ID = id;
            }
            // Volumes and read grow together: the same index names the same volume in both, which
            // the replacement and the merge below depend on.
            candidate.Volumes.push_back(std::move(v));
            read.push_back(id);
        }
        // The first candidate is taken even without volumes, a later one only if it has some. If
        // transactions 90 and 89 give no volumes and 88 does, 90 is taken first, then replaced by
        // 88 with skipped at 2.
        if (!taken || !candidate.Volumes.empty()) {
            // An older copy taken for its volumes passes over every newer one.
            if (taken) skipped = tried;
            best = std::move(candidate);
            bestIDs = sb.VolumeIDs;
            bestRead = std::move(read);
            bestMissing = std::move(missing);
            bestUnsound = std::move(unsound);
            taken = true;
        }
        ++tried;
        if (!best.Volumes.empty()) break;
    }
    if (!taken) {
        info = std::move(parsed);
        return false;
    }
    // Saved now because info, which gathered the map faults, is overwritten below.
    TAPFSDamage damage = info.Damage;
    damage.BadCheckpoints = parsed.Damage.BadCheckpoints;
    damage.SkippedCheckpoints = skipped;
    if (!bestMissing.empty() || !bestUnsound.empty()) {
        // Volumes the map does not give, or gives damaged: their superblocks searched for in one pass.
        std::vector<int64_t> wanted = bestMissing;
        wanted.insert(wanted.end(), bestUnsound.begin(), bestUnsound.end());
        std::vector<TAPFSVolume> found = SearchVolumeSuperblocks(drive, bytes, bs, best.TotalBlockCount, best.MapID,
                                                                 best.CheckpointXid, wanted);
        // A sound copy replaces the damaged one read; what is not found keeps the damaged one.
        std::vector<TAPFSVolume> searched;
        for (TAPFSVolume& f : found) {
            if (std::find(bestUnsound.begin(), bestUnsound.end(), f.ID) == bestUnsound.end()) {
                searched.push_back(std::move(f));
                continue;
            }
            for (size_t i = 0; i < bestRead.size(); ++i)
                if (bestRead[i] == f.ID) {
                    best.Volumes[i] = std::move(f);
                    ++damage.ReplacedVolumes;
                    break;
                }
        }
        // Three unsound volumes with one replaced leave two used as they are.
        damage.BadVolumeSuperblocks = static_cast<int64_t>(bestUnsound.size()) - damage.ReplacedVolumes;
        damage.SearchedVolumes = static_cast<int64_t>(searched.size());
        damage.LostVolumes = static_cast<int64_t>(bestMissing.size() - searched.size());
        std::vector<TAPFSVolume> ordered;
        size_t nextRead = 0, nextSearched = 0;
        // Both lists keep the order of bestIDs, so two cursors are enough: ids 10, 11, 12 with 10
        // and 12 read and 11 searched come out as 10, 11, 12. Keys name a volume by its position,
        // so the order matters.
        for (int64_t id : bestIDs) {
            if (nextRead < bestRead.size() && bestRead[nextRead] == id)
                ordered.push_back(std::move(best.Volumes[nextRead++]));
            else if (nextSearched < searched.size() && searched[nextSearched].ID == id)
                ordered.push_back(std::move(searched[nextSearched++]));
        }
        best.Volumes = std::move(ordered);
    }
    best.Keys = std::move(parsed.Keys);
    best.Damage = damage;
    info = std::move(best);
    const int64_t containerBytes = info.TotalBlockCount * info.BlockSize;
    if (drive->SectorsCount <= 0) {
        drive->SectorsCount = containerBytes / drive->BytesPerSector;
        drive->Details().DefaultSectorsCount = drive->SectorsCount;
    }
    int64_t used = 0;
    // Volumes share the container's free space, so their used blocks are summed; a count larger
    // than the container is left out. On a drive of 1000 blocks of 4096 bytes, volumes using 300
    // and 200 leave 2048000 bytes free.
    for (const TAPFSVolume& v : info.Volumes)
        if (v.AllocBlockCount > 0 && v.AllocBlockCount <= info.TotalBlockCount) used += v.AllocBlockCount;
    const int64_t free = drive->SectorsCount * drive->BytesPerSector - used * info.BlockSize;
    drive->aFreeSize = free > 0 ? free : 0;
    return true;
}

size_t TAPFSKeyIndex::Hash(int32_t volume, int64_t oid)
{
    uint64_t h = static_cast<uint64_t>(oid) * 0x9E3779B97F4A7C15ULL ^
                 static_cast<uint64_t>(static_cast<uint32_t>(volume)) * 0xC2B2AE3D27D4EB4FULL;
    // The table masks off the low bits, so the high bits are folded into them.
    h ^= h >> 31;
    return static_cast<size_t>(h);
}

// Probes linearly from the hashed slot. A slot holds key + 1, with 0 for empty; single entries are
// never removed, so an empty slot proves the pair absent. Add keeps a quarter of the table free,
// which guarantees that the loop ends.
int64_t TAPFSKeyIndex::Find(const TKeys& keys, int32_t volume, int64_t oid) const
{
    if (slots_.empty()) return -1;
    const size_t mask = slots_.size() - 1;
    for (size_t i = Hash(volume, oid) & mask;; i = (i + 1) & mask) {
        const uint32_t slot = slots_[i];
        if (slot == 0) return -1;
        const size_t key = slot - 1;
        if (key < keys.size() && keys[key].first == volume && keys[key].second == oid) return static_cast<int64_t>(key);
    }
}

void TAPFSKeyIndex::Grow(const TKeys& keys)
{
    // The size starts at 1024 and doubles, staying a power of two as the mask requires.
    std::vector<uint32_t> slots(std::max<size_t>(1024, slots_.size() * 2), 0);
    const size_t mask = slots.size() - 1;
    for (size_t key = 0; key < count_; ++key) {
        size_t i = Hash(keys[key].first, keys[key].second) & mask;
        while (slots[i] != 0) i = (i + 1) & mask;
        slots[i] = static_cast<uint32_t>(key + 1);
    }
    slots_ = std::move(slots);
}

bool TAPFSKeyIndex::Add(const TKeys& keys, size_t key)
{
    // Keys are indexed in their order, each once.
    if (key != count_ || key >= keys.size() || key >= UINT32_MAX - 1) return false;
    // Grows before the table is more than three quarters full: with 1024 slots the 769th key
    // triggers it, as 769 * 4 exceeds 3072.
    if ((count_ + 1) * 4 > slots_.size() * 3) Grow(keys);
    const size_t mask = slots_.size() - 1;
    size_t i = Hash(keys[key].first, keys[key].second) & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = static_cast<uint32_t>(key + 1);
    ++count_;
    return true;
}

void TAPFSKeyIndex::Clear()
{
    slots_ = {};
    count_ = 0;
}

// Places the volume in bits 56 to 62 and the object below, so that numeric order is order by
// volume, then object, and bit 63 stays clear. Volume 2 with object 5 packs to 0x0200000000000005.
bool TAPFSKeys::Pack(int32_t volume, int64_t oid, uint64_t& packed)
{
    if (volume < 0 || volume >= 128 || oid < 0 || oid >= (int64_t(1) << 56)) return false;
    packed = uint64_t(volume) << 56 | uint64_t(oid);
    return true;
}

int64_t TAPFSKeys::Find(int32_t volume, int64_t oid)
{
    int32_t v = 0;
    int64_t o = 0;
    if (lastFound_ >= 0 && Get(lastFound_, v, o) && v == volume && o == oid) return lastFound_;
    uint64_t packed = 0;
    if (Pack(volume, oid, packed) && inOrder_ && packed <= last_) {
        // The first key whose packed pair is not below; among equals the one in order comes first.
        size_t lo = 0, hi = count_;
        while (lo < hi) {
            const size_t mid = lo + (hi - lo) / 2;
            // A marked slot repeats the last pair in order, so without its mark the sequence never
            // falls. Packed pairs added as 5, 9, 7 are stored as 5, 9, marked 9; a search for 7
            // stops at 9, does not match and goes on to the index.
            if ((At(mid) & ~kOdd) < packed)
                lo = mid + 1;
            else
                hi = mid;
        }
        if (lo < count_ && At(lo) == packed) return lastFound_ = static_cast<int64_t>(lo);
    }
    if (odd_.empty()) return -1;
    const int64_t at = oddIndex_.Find(odd_, volume, oid);
    if (at < 0) return -1;
    return lastFound_ = oddKeys_[static_cast<size_t>(at)];
}

// Does not check whether the pair already has a key; GetNewID calls Find first. The key is the
// number of keys before it, and -1 means that none was given.
int64_t TAPFSKeys::Add(int32_t volume, int64_t oid)
{
    if (count_ >= UINT32_MAX - 1) return -1;
    uint64_t packed = 0;
    uint64_t slot = 0;
    if (Pack(volume, oid, packed) && (!inOrder_ || packed > last_)) {
        slot = packed;
        last_ = packed;
    } else {
        // The pair must be in the list before it is indexed, as the index hashes it from there. On
        // refusal it is taken out again, keeping odd_ and oddKeys_ parallel.
        if (!oddIndex_.Add(odd_, (odd_.emplace_back(volume, oid), odd_.size() - 1))) {
            odd_.pop_back();
            return -1;
        }
        oddKeys_.push_back(static_cast<int64_t>(count_));
        slot = kOdd | last_;
    }
    // Marked slots keep the search's order only after a key in order: the first key counts as one.
    inOrder_ = true;
    // Each block is reserved at full size, so adding keys never copies the slots of earlier
    // blocks.
    if ((count_ >> kBlockBits) >= blocks_.size()) blocks_.emplace_back().reserve(size_t(1) << kBlockBits);
    blocks_.back().push_back(slot);
    return static_cast<int64_t>(count_++);
}

bool TAPFSKeys::Get(int64_t key, int32_t& volume, int64_t& oid) const
{
    if (key < 0 || static_cast<size_t>(key) >= count_) return false;
    const uint64_t slot = At(static_cast<size_t>(key));
    if (slot & kOdd) {
        // oddKeys_ rises because keys do, which allows the binary search; the position found is
        // also the pair's position in odd_.
        const auto at = std::lower_bound(oddKeys_.begin(), oddKeys_.end(), key);
        if (at == oddKeys_.end() || *at != key) return false;
        const auto& pair = odd_[static_cast<size_t>(at - oddKeys_.begin())];
        volume = pair.first;
        oid = pair.second;
        return true;
    }
    volume = static_cast<int32_t>(slot >> 56);
    oid = static_cast<int64_t>(slot & ((uint64_t(1) << 56) - 1));
    return true;
}

void TAPFSKeys::Clear() { *this = TAPFSKeys(); }

int64_t TAPFS::GetNewID(TAPFSInfo& info, int32_t volume, int64_t oid, bool create)
{
    const int64_t found = info.Keys.Find(volume, oid);
    if (found >= 0 || !create) return found;
    return info.Keys.Add(volume, oid);
}

int64_t TAPFSInfo::StreamOf(int64_t key) const
{
    // INT64_MIN sorts before any stream, so the search lands on the first pair with this key.
    const auto at = std::lower_bound(Streams.begin(), Streams.end(), std::make_pair(key, INT64_MIN));
    return at != Streams.end() && at->first == key ? at->second : -1;
}

void TAPFSInfo::SetStream(int64_t key, int64_t stream)
{
    // Keys come mostly in rising order: the insertion is at the end.
    const auto at = std::lower_bound(Streams.begin(), Streams.end(), std::make_pair(key, INT64_MIN));
    if (at != Streams.end() && at->first == key)
        at->second = stream;
    else
        Streams.insert(at, {key, stream});
}

bool TAPFS::FindObjectID(const TAPFSInfo& info, int64_t key, int32_t& volume, int64_t& oid)
{
    return info.Keys.Get(key, volume, oid);
}

void TAPFS::ClearMemory()
{
    // Only these cached results are dropped; the records per drive stay.
    FLastDataExtents.Clear();
    FLastMap = TLastMap();
}
