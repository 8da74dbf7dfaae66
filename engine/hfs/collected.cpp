// The collected catalog records of the HFS+ reader: packed one after the
// other with their names in blocks that are mapped from the system (and
// given back to it as soon as the report is through them), and a hash table
// of the last record of each key for the threads that name them.
#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/catalog/e_uFiles.h"
#include "engine/hfs/e_uHFS.h"

namespace {
// Blocks double from 1024 bytes (1024, 2048, 4096 and so on) until they reach 256 KiB, so a small
// collection stays small and a large one needs few blocks.
constexpr size_t kFirstBlock = 1024;
constexpr size_t kLargestBlock = size_t(256) << 10;
// Both NewBlock and FreeBlock compare a block's capacity with this limit, so the capacity alone
// tells how the memory must be given back. A block of exactly 64 KiB is mapped.
constexpr size_t kMappedFrom = size_t(64) << 10;  // smaller blocks come from operator new
static_assert(kLargestBlock <= size_t(1) << 18, "a record's byte offset in its block fits 18 bits");

// Throws std::bad_alloc on failure either way. Memory from operator new is not zeroed, so a caller
// that needs zeros must clear it.
uint8_t* NewBlock(size_t bytes)
{
    if (bytes < kMappedFrom) return new uint8_t[bytes];
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<uint8_t*>(p);
}

uint64_t KeyHash(uint32_t parentID, uint32_t id)
{
    // The parent sits in the upper half, and the multiplication carries bits only upwards, so the
    // low bits of the product depend on id alone. The shift folds high bits down, which lets the
    // parent affect the slot index taken from the low bits.
    const uint64_t k = (uint64_t(parentID) << 32 | id) * 0x9E3779B97F4A7C15ull;
    return k ^ k >> 29;
}

// A slot holds handle + 1 (a byte offset below 2^18 leaves bits 19..31
// free) and, in those bits, a tag of the key's hash, so most probes of
// other keys do not read their record.
constexpr int kTagShift = 19;
constexpr uint64_t kTagMask = uint64_t(0x1FFF) << kTagShift;
// The tag is the top 13 bits of the hash, while the slot index comes from its low bits.
uint64_t TagOf(uint64_t hash) { return (hash >> 51) << kTagShift & kTagMask; }
// Must not be given a free slot: 0 would turn into a handle of all ones. The added 1 is what keeps
// handle 0, the first record of block 0, apart from a free slot.
uint64_t HandleOf(uint64_t slot) { return (slot & ~kTagMask) - 1; }
}  // namespace

// The member initialisers run first, so the Clear inside the assignment meets an empty collection.
THFSCollected::THFSCollected(THFSCollected&& other) noexcept { *this = std::move(other); }

THFSCollected& THFSCollected::operator=(THFSCollected&& other) noexcept
{
    if (this == &other) return *this;
    Clear();
    Threads = std::move(other.Threads);
    FromCopies = other.FromCopies;
    ByKey = other.ByKey;
    CutLeaves = other.CutLeaves;
    blocks_ = std::move(other.blocks_);
    count_ = other.count_;
    compressed_ = other.compressed_;
    slots_ = other.slots_;
    indexed_ = other.indexed_;
    renamed_ = std::move(other.renamed_);
    other.blocks_.clear();
    // The blocks are raw pointers copied as they are; without this reset both objects would free
    // the same table.
    other.slots_ = {};
    other.count_ = other.compressed_ = other.indexed_ = 0;
    other.Threads.clear();
    other.renamed_.clear();
    return *this;
}

THFSCollected::~THFSCollected() { Clear(); }

// Resetting the block makes a second call on it return at once.
void THFSCollected::FreeBlock(TBlock& block)
{
    if (!block.Data) return;
    if (block.Capacity < kMappedFrom) delete[] block.Data;
    else munmap(block.Data, block.Capacity);
    block = {};
}

void THFSCollected::Clear()
{
    for (TBlock& b : blocks_) FreeBlock(b);
    blocks_.clear();
    DropIndex();
    renamed_.clear();
    Threads.clear();
    ByKey = false;
    CutLeaves = 0;
    count_ = compressed_ = 0;
}

THFSCollected::THandle THFSCollected::Append(const THFSRecord& record, std::string_view name)
{
    THFSRecord r = record;
    r.NameBytes = static_cast<uint16_t>(std::min<size_t>(name.size(), UINT16_MAX));
    // A copied record may carry the flag, but renamed_ has no entry for the new handle, and Name
    // would then throw from at().
    r.Flags &= ~THFSRecord::Renamed;
    const size_t bytes = RecordBytes + r.NameBytes;
    // A record never spans two blocks; when it does not fit, the rest of the last block stays
    // unused and is not counted in Used.
    if (blocks_.empty() || blocks_.back().Capacity - blocks_.back().Used < bytes) {
        size_t capacity = blocks_.empty() ? kFirstBlock : std::min(kLargestBlock, blocks_.back().Capacity * 2);
        capacity = std::max(capacity, bytes);
        blocks_.push_back({NewBlock(capacity), capacity, 0});
    }
    TBlock& b = blocks_.back();
    // Block 2 with 100 bytes used gives the handle 0x200000064. Being an index and an offset, not
    // a pointer, it stays good when blocks_ reallocates.
    const THandle at = THandle(blocks_.size() - 1) << 32 | b.Used;
    std::memcpy(b.Data + b.Used, &r, RecordBytes);
    std::memcpy(b.Data + b.Used + RecordBytes, name.data(), r.NameBytes);
    b.Used += bytes;
    ++count_;
    compressed_ += (r.Flags & THFSRecord::Compressed) != 0;
    return at;
}

THFSRecord THFSCollected::Record(THandle at) const
{
    THFSRecord r;
    // Records are packed without padding and may start at any byte, so fields are copied out, not
    // read through a THFSRecord pointer.
    std::memcpy(static_cast<void*>(&r), At(at), RecordBytes);
    return r;
}

// The view points into the block or into renamed_, so it must not outlive the block, or a later
// Rename of the same record.
std::string_view THFSCollected::Name(THandle at) const
{
    const uint8_t* p = At(at);
    uint8_t flags;
    std::memcpy(&flags, p + offsetof(THFSRecord, Flags), 1);
    if (flags & THFSRecord::Renamed) return renamed_.at(at);
    uint16_t bytes;
    std::memcpy(&bytes, p + offsetof(THFSRecord, NameBytes), 2);
    return {reinterpret_cast<const char*>(p + RecordBytes), bytes};
}

// The stored name and NameBytes stay untouched, because ForEach and Drain step to the next record
// by that length.
void THFSCollected::Rename(THandle at, const std::string& name)
{
    uint8_t* flags = At(at) + offsetof(THFSRecord, Flags);
    *flags |= THFSRecord::Renamed;
    renamed_[at] = name;
}

void THFSCollected::SetSize(THandle at, int64_t size) { std::memcpy(At(at) + offsetof(THFSRecord, Size), &size, 8); }

void THFSCollected::Grow()
{
    TBlock old = slots_;
    // The first table has 64 slots. Doubling keeps the count a power of two, which the probe mask
    // needs.
    const size_t capacity = std::max<size_t>(64, old.Capacity / 8 * 2);
    slots_ = {NewBlock(capacity * 8), capacity * 8, 0};
    std::memset(slots_.Data, 0, capacity * 8);
    // Index counts each key again as it goes in. The doubled table is at most about two fifths
    // full, so these calls do not grow it again.
    indexed_ = 0;
    for (size_t i = 0; i < old.Capacity / 8; ++i) {
        uint64_t h;
        std::memcpy(&h, old.Data + i * 8, 8);
        // Reinserting reads each record for its key, so the blocks must still be there while the
        // table is in use; Drain drops the table before it frees them.
        if (h != 0) Index(HandleOf(h));
    }
    FreeBlock(old);
}

// With 64 slots, 51 keys fit and the call for a 52nd doubles the table first, as 52 * 5 exceeds 64
// * 4. The slots left free are what end the probe loops here and in FindLast.
void THFSCollected::Index(THandle at)
{
    // Linear probing kept to four fifths full.
    if ((indexed_ + 1) * 5 > slots_.Capacity / 8 * 4) Grow();
    const THFSRecord r = Record(at);
    auto* slots = reinterpret_cast<uint64_t*>(slots_.Data);
    const size_t mask = slots_.Capacity / 8 - 1;
    const uint64_t hash = KeyHash(r.ParentID, r.ID), tag = TagOf(hash);
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        if (slots[i] == 0) {
            slots[i] = (at + 1) | tag;
            ++indexed_;
            return;
        }
        if ((slots[i] & kTagMask) != tag) continue;
        const THFSRecord o = Record(HandleOf(slots[i]));
        if (o.ParentID == r.ParentID && o.ID == r.ID) {
            // Same key, so the later record takes over the slot and indexed_ stays as it is.
            slots[i] = (at + 1) | tag;
            return;
        }
    }
}

// On a miss `at` is left unchanged. Records that were appended but not passed to Index are not
// found.
bool THFSCollected::FindLast(uint32_t parentID, uint32_t id, THandle& at) const
{
    if (!slots_.Data) return false;
    const auto* slots = reinterpret_cast<const uint64_t*>(slots_.Data);
    const size_t mask = slots_.Capacity / 8 - 1;
    const uint64_t hash = KeyHash(parentID, id), tag = TagOf(hash);
    // A free slot proves the key absent, since single slots are never emptied, only the whole
    // table dropped.
    for (size_t i = hash & mask; slots[i] != 0; i = (i + 1) & mask) {
        if ((slots[i] & kTagMask) != tag) continue;
        const THFSRecord o = Record(HandleOf(slots[i]));
        if (o.ParentID == parentID && o.ID == id) {
            at = HandleOf(slots[i]);
            return true;
        }
    }
    return false;
}

void THFSCollected::DropIndex()
{
    FreeBlock(slots_);
    indexed_ = 0;
}

void THFSCollected::Fill(const THFSRecord& r, std::string_view name, TFile& e, int64_t copyAt) const
{
    TFileInfo& f = e.FileInfo;
    TFiles::ClearInfo(f, -1);
    e.ParentCluster = r.ParentID;
    const bool isFile = !(r.Flags & THFSRecord::Folder);
    f.blnFolder = !isFile;
    f.blnDeleted = r.Flags & THFSRecord::Deleted;
    f.FirstCluster = r.ID;
    f.strName = name;
    f.TimeStamp.dtCreated = HFSTimeToDateTime(r.Times[0]);
    f.TimeStamp.dtModified = HFSTimeToDateTime(r.Times[1]);
    f.TimeStamp.dtMetadataModified = HFSTimeToDateTime(r.Times[2]);
    f.TimeStamp.dtAccessed = HFSTimeToDateTime(r.Times[3]);
    if (isFile) {
        f.aSize = f.DefaultSize = r.Size;
        f.Atributes.blnCompressed = r.Flags & THFSRecord::Compressed;
        f.blnFragmented = r.Flags & THFSRecord::Fragmented;
        if (r.Flags & THFSRecord::SizeDamaged) f.Overwritten = owDamaged;
        // A file's position goes to one place: copyAt when given, else the record's own sector for
        // copies, else its catalog node. A live file under ByKey gets none, and
        // THFS::ResolveFileExtents then searches for it by key.
        if (copyAt < 0 && FromCopies) f.JournalPosition = r.Position;
        else if (copyAt < 0 && !(ByKey && !f.blnDeleted)) f.FirstSector = r.Position;
    }
    // Applies to folders too, unlike the positions above.
    if (copyAt >= 0) f.JournalPosition = copyAt;
}

// Builds full entries beside the records, which stay in the collection, unlike with Drain.
TFileArray THFSCollected::Entries() const
{
    TFileArray result;
    result.reserve(count_);
    ForEach([&](THandle, const THFSRecord& r, std::string_view name) {
        Fill(r, name, result.emplace_back());
        return true;
    });
    return result;
}
