/*
 * Packs catalog entries into fixed records plus variable-length details, and unpacks them again.
 * Append and Write gather an entry into a TDetails and hand it to Store, which encodes it, takes
 * room from Reserve and points the record at the new bytes; Read goes back through Decode. Store,
 * Decode and Name must agree on one byte order: icon, placement, times, name. Changed details are
 * added to the arena rather than replaced, except an icon set in place, and Compact drops what no
 * record uses. The time bases are shared by the stored records, so they may only be reset when no
 * record is left.
 */
#include "engine/catalog/e_uFileStore.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/HugePages.h"

namespace {

// Blocks of a kind take huge pages once the store holds this much of that
// kind: filling millions of entries then takes few page faults, while a
// smaller catalog does not keep up to 2 MiB of a half-used huge page in each
// of its two kinds of blocks.
constexpr size_t HUGE_PAGES_FROM = size_t(32) << 20;

// heldBefore counts only the blocks of the same kind. Record blocks are 10 MiB, so the first four
// (0, 10, 20 and 30 MiB held) get small pages and the fifth, at 40 MiB, gets huge ones.
void* AllocateLarge(size_t bytes, size_t heldBefore)
{
    return heldBefore < HUGE_PAGES_FROM ? AllocateSmallPages(bytes) : AllocateHugePages(bytes);
}

uint16_t FlagsOf(const TFileInfo& info)
{
    // frfHasIcon and frfHasPlacement stay clear here: they describe the packed bytes, and Store
    // sets them.
    uint16_t f = 0;
    if (info.blnFolder) f |= frfFolder;
    if (info.blnDeleted) f |= frfDeleted;
    if (info.Atributes.blnReadOnly) f |= frfReadOnly;
    if (info.Atributes.blnHidden) f |= frfHidden;
    if (info.Atributes.blnSystem) f |= frfSystem;
    if (info.Atributes.blnArchive) f |= frfArchive;
    if (info.Atributes.blnCompressed) f |= frfCompressed;
    if (info.Atributes.blnEncrypted) f |= frfEncrypted;
    if (info.aDeepAnalyse) f |= frfDeepAnalyse;
    if (info.FirstClustersChanged) f |= frfFirstClustersChanged;
    if (info.blnFragmented) f |= frfFragmented;
    if (info.blnChecked) f |= frfChecked;
    f |= OverwriteFlagsOf(info.Overwritten);
    return f;
}

// True when a field kept in the side table differs from its empty state; entries without such
// fields need no slot there.
bool HasExtra(const TFileInfo& info)
{
    const TThumbnail& t = info.Thumbnail;
    return info.JournalPosition != 0 || !info.FirstClusters.empty() || t.Received || t.Broken || !t.Image.empty() ||
           !t.Text.empty();
}

// --- Times -------------------------------------------------------------------
// Readers' local times are whole milliseconds (Unix readers, through
// UtcToLocal) or 100 ns ticks (NTFS) counted from 1970. A time is stored as
// such a count when the count gives back the very same double, as the
// difference from the record's previous count in the same unit (the first
// from the store's base); a time equal to the one before it takes no bytes;
// anything else keeps its 8 bytes.

enum TTimeKind : uint8_t { tkZero, tkSame, tkCounted, tkRaw };
// The unit doubles as the index into the time bases and as the lowest bit of a counted time, so
// its values must stay 0 and 1.
enum TTimeUnit : uint8_t { tuMilliseconds, tuTicks };

TDateTime FromMilliseconds(int64_t ms)
{
    // Rounds down for times before 1970 too, so the remainder is 0 to 999: -1 ms gives whole = -1
    // and 999 ms. Adding 1 before negating keeps the smallest int64_t from overflowing.
    const int64_t whole = ms >= 0 ? ms / 1000 : -((-(ms + 1)) / 1000) - 1;
    const long double wall = static_cast<long double>(whole) + static_cast<long double>(ms - whole * 1000) / 1000.0L;
    return static_cast<double>(wall / 86400.0L + 25569.0L);
}

// A day has 864,000,000,000 ticks of 100 ns, and count 0 is day 25569. CountOf checks against this
// same function, so a change in its rounding makes times take more room, not come back altered.
TDateTime FromTicks(int64_t ticks) { return static_cast<double>(ticks) / 864000000000.0 + 25569.0; }

// Compares bits, not values: a NaN equals itself, and -0.0 differs from 0.0, so both come back
// exactly as given.
bool Same(TDateTime a, TDateTime b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

// The count whose time is exactly t, if the nearest one is. Milliseconds are
// found in double precision; ticks, finer than a double's step, in long double.
template <typename Real, typename From>
bool CountOf(TDateTime t, Real perDay, From from, int64_t& count)
{
    // For t = 25569.5 and milliseconds this is 0.5 * 86,400,000 = 43,200,000, and FromMilliseconds
    // turns that count back into 25569.5.
    const Real scaled = (static_cast<Real>(t) - Real(25569)) * perDay;
    // The limit also keeps the rounded value well inside int64_t, as llround needs.
    if (!(std::fabs(scaled) < Real(1e18))) return false;  // NaN and the far past or future as well
    count = std::llround(scaled);
    return Same(from(count), t);
}

// Milliseconds are tried first because their counts are 10,000 times smaller and pack shorter. For
// tkRaw, count and unit are leftovers of the failed tries and must not be used.
TTimeKind KindOf(TDateTime t, int64_t& count, TTimeUnit& unit)
{
    unit = tuMilliseconds;
    if (CountOf(t, 86400000.0, FromMilliseconds, count)) return tkCounted;
    unit = tuTicks;
    if (CountOf(t, 864000000000.0L, FromTicks, count)) return tkCounted;
    return tkRaw;
}

// --- Packing -----------------------------------------------------------------

uint64_t ZigZag(uint64_t v) { return (v << 1) ^ (0 - (v >> 63)); }
// Undoes ZigZag, which moves the sign to the lowest bit so that small negative differences stay
// short too: 0, -1, 1, -2 become 0, 1, 2, 3.
uint64_t UnZigZag(uint64_t v) { return (v >> 1) ^ (0 - (v & 1)); }

// Writes 7 bits per byte, lowest first, with the top bit set while more follow: 300 becomes 0xAC
// 0x02. A 64-bit value takes at most 10 bytes. Returns the place after the last byte.
uint8_t* PutVarint(uint8_t* p, uint64_t v)
{
    while (v >= 0x80) {
        *p++ = static_cast<uint8_t>(v) | 0x80;
        v >>= 7;
    }
    *p++ = static_cast<uint8_t>(v);
    return p;
}

// Details are the store's own bytes, written by PutVarint.
uint64_t GetVarint(const uint8_t*& p)
{
    // Leaves p just past the number, so reads can follow one another. The loop has no length
    // check: it ends at the byte whose top bit PutVarint left clear.
    uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
        const uint8_t b = *p++;
        v |= uint64_t(b & 0x7F) << shift;
        if (!(b & 0x80)) return v;
    }
}

// Bit i stands for element i of the field arrays in Store and Decode, so those two lists and this
// one must keep the same order.
enum TPlacementField : uint8_t { pfFirstSector = 1, pfDataStartingSector = 2, pfOffsetInSector = 4, pfDefaultSize = 8 };

}  // namespace

static_assert(TFileStore::RecordBlockBytes() % HUGE_PAGE_BYTES == 0, "record blocks must fill whole huge pages");

// One deleter serves small-page and huge-page blocks alike, since AllocateLarge does not note
// which kind it returned.
void TLargeBlockDeleter::operator()(void* p) const { FreeHugePages(p); }

// The unpacked form of an entry's details. Name is only a view: into the arena after Decode, into
// info.strName after Take, so the source must outlive its use.
struct TFileStore::TDetails {
    int32_t IconIndex = -1;
    TFilePlacement Placement;
    TDateTime Times[4] = {0, 0, 0, 0};
    std::string_view Name;

    // The entry's icon, placement (with the size it had when listed), times and name.
    void Take(const TFileInfo& info, int32_t icon, int64_t defaultSize)
    {
        IconIndex = icon;
        Placement = {info.FirstSector, info.DataStartingSector, info.OffsetInSector, defaultSize};
        Times[0] = info.TimeStamp.dtCreated;
        Times[1] = info.TimeStamp.dtModified;
        Times[2] = info.TimeStamp.dtAccessed;
        Times[3] = info.TimeStamp.dtMetadataModified;
        Name = info.strName;
        if (Name.size() > UINT32_MAX) Name = Name.substr(0, UINT32_MAX);
    }
};

const uint8_t* TFileStore::DetailBytes(const TFileRecord& r) const
{
    // The upper 11 bits pick the block, the lower 21 the offset in 2-byte units: (3 << 21) | 5 is
    // byte 10 of block 3.
    const DetailBlock& block = details_[r.Details >> DETAIL_OFFSET_BITS];
    return block.data.get() + (size_t(r.Details & ((1u << DETAIL_OFFSET_BITS) - 1)) << 1);
}

void TFileStore::Decode(const TFileRecord& r, TDetails& d) const
{
    const uint8_t* p = DetailBytes(r);
    d.IconIndex = -1;
    if (r.Flags & frfHasIcon) {
        std::memcpy(&d.IconIndex, p, sizeof(int32_t));
        p += sizeof(int32_t);
    }
    d.Placement = TFilePlacement{};
    // Store leaves out a default size equal to the record's size, so it is taken from aSize as it
    // is now. Changing aSize without storing the details again would move an omitted default size
    // along with it.
    d.Placement.DefaultSize = r.aSize;
    if (r.Flags & frfHasPlacement) {
        const uint8_t present = *p++;
        int64_t* fields[] = {&d.Placement.FirstSector, &d.Placement.DataStartingSector, &d.Placement.OffsetInSector,
                             &d.Placement.DefaultSize};
        for (int i = 0; i < 4; ++i)
            if (present & (1 << i)) *fields[i] = static_cast<int64_t>(UnZigZag(GetVarint(p)));
    }
    // Starts from the bases on every record, so a record can be decoded without reading its
    // neighbours.
    uint64_t last[2] = {timeBase_[0], timeBase_[1]};  // the last count in each unit
    for (int i = 0; i < 4; ++i) {
        switch ((r.TimeKinds >> (2 * i)) & 3) {
        case tkZero: d.Times[i] = 0; break;
        // Store never gives the first time this kind, so i - 1 is not negative.
        case tkSame: d.Times[i] = d.Times[i - 1]; break;
        case tkCounted: {
            const uint64_t v = GetVarint(p);
            uint64_t& count = last[v & 1];
            // Unsigned addition wraps, so a negative difference simply lowers the count.
            count += UnZigZag(v >> 1);
            d.Times[i] = (v & 1) == tuTicks ? FromTicks(static_cast<int64_t>(count))
                                            : FromMilliseconds(static_cast<int64_t>(count));
            break;
        }
        default:
            // Details have no 8-byte alignment, so the value is copied out instead of read through
            // a pointer.
            std::memcpy(&d.Times[i], p, sizeof(TDateTime));
            p += sizeof(TDateTime);
        }
    }
    const uint64_t length = GetVarint(p);
    // The view points into the arena. Blocks do not move when others are added, so it holds until
    // Compact or Clear frees them.
    d.Name = {reinterpret_cast<const char*>(p), static_cast<size_t>(length)};
}

uint8_t TFileStore::CountedTime(TDateTime t, int64_t& count, uint8_t& unit)
{
    // Neighbouring entries often share their times: the last conversions are kept.
    const uint64_t bits = std::bit_cast<uint64_t>(t);
    // The top 6 bits of the product pick one of 64 slots; a different time that falls on the same
    // slot replaces the one there.
    TTimeMemo& memo = timeMemo_[(bits * 0x9E3779B97F4A7C15ull) >> (64 - TIME_MEMO_BITS)];
    // Valid tells an unused slot from one holding a time whose bits are 0. A result depends only
    // on the time's bits, not on the bases, so the memo stays right after Compact and Clear.
    if (memo.Bits != bits || !memo.Valid) {
        TTimeUnit u = tuMilliseconds;
        memo.Kind = KindOf(t, memo.Count, u);
        memo.Unit = u;
        memo.Bits = bits;
        memo.Valid = true;
    }
    count = memo.Count;
    unit = memo.Unit;
    return memo.Kind;
}

uint8_t* TFileStore::Reserve(size_t bytes, uint32_t& position)
{
    // Positions count 2-byte units, so each piece must start at an even offset: 97 bytes take 98.
    bytes = (bytes + 1) & ~size_t(1);
    // Only the last block is tried; room left at the end of earlier ones stays unused.
    if (details_.empty() || details_.back().size - details_.back().used < bytes) {
        // The block number must fit in the 11 bits above the offset, which allows 2,048 blocks.
        if (details_.size() >= DETAIL_BLOCK_LIMIT) throw std::bad_alloc();
        DetailBlock block;
        // Details larger than a normal 4 MiB block get one of exactly their size, which they fill
        // from offset 0, so the offset still fits its 21 bits.
        block.size = std::max(DETAIL_BLOCK_SIZE, bytes);
        size_t held = 0;
        for (const DetailBlock& b : details_) held += b.size;
        block.data.reset(static_cast<uint8_t*>(AllocateLarge(block.size, held)));
        details_.push_back(std::move(block));
    }
    DetailBlock& block = details_.back();
    position = static_cast<uint32_t>((details_.size() - 1) << DETAIL_OFFSET_BITS) | uint32_t(block.used >> 1);
    uint8_t* at = block.data.get() + block.used;
    block.used += bytes;
    return at;
}

void TFileStore::Store(TFileRecord& r, const TDetails& d)
{
    // Icon, placement and times take at most 4 + 1 + 4 * 10 + 4 * 10 bytes, the name's length 10.
    uint8_t head[96];
    uint8_t* p = head;
    // The record is not touched until Reserve has succeeded, so a failed allocation leaves it with
    // its old, still valid details.
    uint16_t flags = r.Flags & ~(frfHasIcon | frfHasPlacement);
    if (d.IconIndex != -1) {
        flags |= frfHasIcon;
        std::memcpy(p, &d.IconIndex, sizeof(int32_t));
        p += sizeof(int32_t);
    }
    const TFilePlacement& pl = d.Placement;
    const uint8_t present = (pl.FirstSector != -1 ? pfFirstSector : 0) |
                            (pl.DataStartingSector != -1 ? pfDataStartingSector : 0) |
                            (pl.OffsetInSector != 0 ? pfOffsetInSector : 0) |
                            (pl.DefaultSize != r.aSize ? pfDefaultSize : 0);
    // When the four fields have their defaults, not even the mask byte is written; the missing
    // flag says so.
    if (present) {
        flags |= frfHasPlacement;
        *p++ = present;
        const int64_t fields[] = {pl.FirstSector, pl.DataStartingSector, pl.OffsetInSector, pl.DefaultSize};
        for (int i = 0; i < 4; ++i)
            if (present & (1 << i)) p = PutVarint(p, ZigZag(static_cast<uint64_t>(fields[i])));
    }
    uint8_t kinds = 0;
    // Works on copies of the bases: if Reserve throws, no base is set for a count that was never
    // stored.
    bool baseSet[2] = {timeBaseSet_[0], timeBaseSet_[1]};
    uint64_t base[2] = {timeBase_[0], timeBase_[1]};
    uint64_t last[2] = {base[0], base[1]};
    for (int i = 0; i < 4; ++i) {
        int64_t count = 0;
        uint8_t unit = tuMilliseconds;
        uint8_t kind = tkZero;
        if (std::bit_cast<uint64_t>(d.Times[i]) == 0)
            kind = tkZero;
        else if (i > 0 && Same(d.Times[i], d.Times[i - 1]))
            kind = tkSame;
        else
            kind = CountedTime(d.Times[i], count, unit);
        kinds |= static_cast<uint8_t>(kind << (2 * i));
        // With base B, a file created at B and modified 5,000 ms later stores differences 0 and
        // 5,000. The first takes one byte; the second becomes 10,000 by ZigZag, then 20,000 with
        // the unit bit, in three bytes.
        if (kind == tkCounted) {
            if (!baseSet[unit]) {
                baseSet[unit] = true;
                base[unit] = last[unit] = static_cast<uint64_t>(count);
            }
            // Counts lie within 1e18 of 0, so the difference and its sign fit in 63 bits.
            p = PutVarint(p, ZigZag(static_cast<uint64_t>(count) - last[unit]) << 1 | unit);
            last[unit] = static_cast<uint64_t>(count);
        } else if (kind == tkRaw) {
            std::memcpy(p, &d.Times[i], sizeof(TDateTime));
            p += sizeof(TDateTime);
        }
    }
    p = PutVarint(p, d.Name.size());
    const size_t headBytes = static_cast<size_t>(p - head);
    uint32_t position = 0;
    uint8_t* at = Reserve(headBytes + d.Name.size(), position);
    std::memcpy(at, head, headBytes);
    // The name may lie in the arena itself, as when SetIconIndex stores decoded details again.
    // Adding a block moves only the block's owner, not its bytes, so the view is still good here.
    if (!d.Name.empty()) std::memcpy(at + headBytes, d.Name.data(), d.Name.size());
    r.Flags = flags;
    r.TimeKinds = kinds;
    r.Details = position;
    for (int u = 0; u < 2; ++u) {
        timeBaseSet_[u] = baseSet[u];
        timeBase_[u] = base[u];
    }
}

std::string_view TFileStore::Name(const TFileRecord& r) const
{
    // The name follows the icon, placement and times: skip them.
    const uint8_t* p = DetailBytes(r);
    if (r.Flags & frfHasIcon) p += sizeof(int32_t);
    if (r.Flags & frfHasPlacement) {
        // Each set bit of the mask stands for one number, so the count of bits says how many to
        // skip.
        const int fields = std::popcount(unsigned(*p++));
        for (int i = 0; i < fields; ++i) GetVarint(p);
    }
    // tkZero and tkSame take no bytes. Skipping the counts without turning them into times makes
    // this cheaper than a full Decode.
    for (int i = 0; i < 4; ++i) {
        const unsigned kind = (r.TimeKinds >> (2 * i)) & 3;
        if (kind == tkRaw)
            p += sizeof(TDateTime);
        else if (kind == tkCounted)
            GetVarint(p);
    }
    const uint64_t length = GetVarint(p);
    return {reinterpret_cast<const char*>(p), static_cast<size_t>(length)};
}

TTimeStamp TFileStore::Times(const TFileRecord& r) const
{
    TDetails d;
    Decode(r, d);
    return {d.Times[0], d.Times[1], d.Times[2], d.Times[3]};
}

int32_t TFileStore::IconIndex(const TFileRecord& r) const
{
    // The icon comes first in the details, so it is read without decoding the rest.
    if (!(r.Flags & frfHasIcon)) return -1;
    int32_t icon;
    std::memcpy(&icon, DetailBytes(r), sizeof(int32_t));
    return icon;
}

TFilePlacement TFileStore::Placement(const TFileRecord& r) const
{
    if (!(r.Flags & frfHasPlacement)) return {-1, -1, 0, r.aSize};
    TDetails d;
    Decode(r, d);
    return d.Placement;
}

void TFileStore::SetName(TFileRecord& r, std::string_view name)
{
    // Names from disk are short; anything beyond 4 GiB is cut.
    if (name.size() > UINT32_MAX) name = name.substr(0, UINT32_MAX);
    TDetails d;
    Decode(r, d);
    d.Name = name;
    Store(r, d);
}

void TFileStore::SetIconIndex(TFileRecord& r, int32_t iconIndex)
{
    // Setting -1 here keeps the flag and the 4 bytes; the stored -1 reads back as no icon.
    if (r.Flags & frfHasIcon) {
        // In place: the details of a record are its own.
        std::memcpy(const_cast<uint8_t*>(DetailBytes(r)), &iconIndex, sizeof(int32_t));
        return;
    }
    if (iconIndex == -1) return;
    TDetails d;
    Decode(r, d);
    d.IconIndex = iconIndex;
    Store(r, d);
}

// The pointer goes into a vector, so it holds only until another entry gets side fields or the
// store is compacted or cleared.
TFileExtra* TFileStore::Extra(const TFileRecord& r)
{
    return r.Extra ? &extras_[r.Extra - 1] : nullptr;
}

const TFileExtra* TFileStore::Extra(const TFileRecord& r) const
{
    return r.Extra ? &extras_[r.Extra - 1] : nullptr;
}

TFileExtra& TFileStore::MakeExtra(TFileRecord& r)
{
    if (!r.Extra) {
        // Added before the record is changed, so a failed allocation leaves Extra at 0. The new
        // size is the index plus 1: the first entry gets Extra = 1.
        extras_.emplace_back();
        r.Extra = static_cast<uint32_t>(extras_.size());
    }
    return extras_[r.Extra - 1];
}

void TFileStore::FillExtra(TFileRecord& r, const TFileInfo& info)
{
    if (!HasExtra(info)) {
        // An entry that loses its side fields keeps its slot, emptied, so the indexes of other
        // records stay valid.
        if (TFileExtra* e = Extra(r)) *e = TFileExtra{};
        return;
    }
    TFileExtra& e = MakeExtra(r);
    e.JournalPosition = info.JournalPosition;
    e.FirstClusters = info.FirstClusters;
    e.Thumbnail = info.Thumbnail;
}

namespace {
// Resets the flags that describe the packed details, so Store must follow before the record is
// read. It must also come first because Store compares the default size with the new aSize.
void FillRecord(TFileRecord& r, const TFileInfo& info)
{
    r.FirstCluster = info.FirstCluster;
    r.aSize = info.aSize;
    r.Flags = FlagsOf(info);
    r.FirstClusterInfo = info.FirstClusterInfo;
}
}  // namespace

int64_t TFileStore::Append(const TFileInfo& info, int64_t parentCluster, int32_t iconIndex)
{
    // With one block and 262,144 entries, count_ >> 18 is 1 and a second block is added. A block
    // left over from an append that failed is used again.
    if (count_ >> BLOCK_BITS >= static_cast<int64_t>(blocks_.size())) {
        // Makes room first: if emplace_back had to grow and failed, the new block would have no
        // owner to free it.
        blocks_.reserve(blocks_.size() + 1);
        // Records are plain aggregates: each one is written whole before it is read.
        blocks_.emplace_back(static_cast<TFileRecord*>(
            AllocateLarge(RecordBlockBytes(), blocks_.size() * RecordBlockBytes())));
    }
    // Everything that can throw runs before the entry counts.
    TFileRecord r;
    r.ParentCluster = parentCluster;
    r.aDriveNumber = info.aDriveNumber;
    FillRecord(r, info);
    TDetails d;
    d.Take(info, iconIndex, info.aSize);
    if (HasExtra(info)) {
        // Room grows by half at a time: a reserve of one more each time copies every record.
        if (extras_.size() == extras_.capacity()) extras_.reserve(extras_.size() + extras_.size() / 2 + 16);
        FillExtra(r, info);
    }
    Store(r, d);
    Record(count_) = r;
    return count_++;
}

void TFileStore::Read(int64_t n, TFile& result) const
{
    const TFileRecord& r = Record(n);
    TDetails d;
    Decode(r, d);
    result.ParentCluster = r.ParentCluster;
    TFileInfo& info = result.FileInfo;
    info.blnFolder = r.Flags & frfFolder;
    info.blnDeleted = r.Flags & frfDeleted;
    info.Atributes.blnReadOnly = r.Flags & frfReadOnly;
    info.Atributes.blnHidden = r.Flags & frfHidden;
    info.Atributes.blnSystem = r.Flags & frfSystem;
    info.Atributes.blnArchive = r.Flags & frfArchive;
    info.Atributes.blnCompressed = r.Flags & frfCompressed;
    info.Atributes.blnEncrypted = r.Flags & frfEncrypted;
    info.aDeepAnalyse = r.Flags & frfDeepAnalyse;
    info.aDriveNumber = r.aDriveNumber;
    info.FirstCluster = r.FirstCluster;
    info.FirstSector = d.Placement.FirstSector;
    info.OffsetInSector = static_cast<int32_t>(d.Placement.OffsetInSector);
    info.aSize = r.aSize;
    info.DefaultSize = d.Placement.DefaultSize;
    // Copies the name, so the result does not depend on the arena.
    info.strName.assign(d.Name);
    info.FirstClusterInfo = r.FirstClusterInfo;
    info.FirstClustersChanged = r.Flags & frfFirstClustersChanged;
    info.DataStartingSector = d.Placement.DataStartingSector;
    info.blnFragmented = r.Flags & frfFragmented;
    info.blnChecked = r.Flags & frfChecked;
    info.Overwritten = OverwriteStateOf(r.Flags);
    info.IconIndex = d.IconIndex;
    info.TimeStamp = {d.Times[0], d.Times[1], d.Times[2], d.Times[3]};
    if (const TFileExtra* e = Extra(r)) {
        info.JournalPosition = e->JournalPosition;
        info.FirstClusters = e->FirstClusters;
        info.Thumbnail = e->Thumbnail;
    } else {
        // The caller may pass a result filled by an earlier Read, so side fields must be cleared
        // when this entry has none.
        info.JournalPosition = 0;
        info.FirstClusters.clear();
        info.Thumbnail = TThumbnail{};
    }
}

void TFileStore::Write(int64_t n, const TFileInfo& info)
{
    TFileRecord& r = Record(n);
    TDetails d;
    Decode(r, d);
    // Store only adds to the arena, so the details this copy points at are still there if the
    // record has to be put back.
    const TFileRecord before = r;
    FillRecord(r, info);
    d.Take(info, info.IconIndex, info.DefaultSize);
    try {
        Store(r, d);
        FillExtra(r, info);
    } catch (...) {
        r = before;
        throw;
    }
}

void TFileStore::Compact(const std::vector<bool>& removed)
{
    // The survivors' details are packed anew; the old blocks live until then.
    std::vector<DetailBlock> oldDetails = std::move(details_);
    details_.clear();
    std::vector<TFileExtra> oldExtras = std::move(extras_);
    extras_.clear();

    int64_t kept = 0;
    TDetails d;
    for (int64_t n = 0; n < count_; ++n) {
        // Entries beyond the end of a shorter list are kept.
        if (n < static_cast<int64_t>(removed.size()) && removed[n]) continue;
        TFileRecord r = Record(n);
        // Decode reads from details_ and Store writes to it, so the old arena is swapped in for
        // the decoding alone. The name in d still points into the old blocks, which live to the
        // end of the function.
        details_.swap(oldDetails);
        Decode(r, d);
        details_.swap(oldDetails);
        Store(r, d);
        if (r.Extra) {
            // Slots are handed out anew in the order of the survivors, so Extra has to be
            // renumbered; slots of removed entries are left behind.
            extras_.push_back(std::move(oldExtras[r.Extra - 1]));
            r.Extra = static_cast<uint32_t>(extras_.size());
        }
        // kept never passes n, so no record is overwritten before it is read: with entry 1 of
        // three removed, entry 2 moves to place 1.
        Record(kept++) = r;
    }
    count_ = kept;
    // Rounds up: 262,145 entries need 2 blocks, none need 0.
    size_t blocksNeeded = static_cast<size_t>((count_ + BLOCK_SIZE - 1) >> BLOCK_BITS);
    blocks_.resize(blocksNeeded);
    blocks_.shrink_to_fit();
}

void TFileStore::Clear()
{
    blocks_.clear();
    blocks_.shrink_to_fit();
    count_ = 0;
    details_.clear();
    details_.shrink_to_fit();
    // No record is left that counts from the old bases, so the next stored times may set new ones.
    timeBase_[0] = timeBase_[1] = 0;
    timeBaseSet_[0] = timeBaseSet_[1] = false;
    extras_.clear();
    extras_.shrink_to_fit();
}

size_t TFileStore::MemoryUsage() const
{
    // Counts whole blocks, used or not, and the side table's capacity. What the cluster lists and
    // thumbnails allocate for themselves is not included.
    size_t bytes = blocks_.size() * BLOCK_SIZE * sizeof(TFileRecord);
    for (const DetailBlock& b : details_) bytes += b.size;
    bytes += extras_.capacity() * sizeof(TFileExtra);
    return bytes;
}
