// Compact storage of catalog entries, used only by TFiles.
//
// Records are fixed-size (40 bytes) and live in blocks of 262,144, so the list
// never moves when it grows. What a record does not hold sits in its details,
// packed into an arena of large blocks: the icon and the placement fields when
// they differ from their defaults, the four times (each stored as whole
// milliseconds or 100 ns ticks when that gives the same value back, as a
// difference from the count before it) and the name. The fields that few
// entries use (journal position, candidate first clusters, thumbnail) sit in a
// side table that the record points into.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/base/e_uFileInfo.h"

struct TFileRecord {
    int64_t ParentCluster = 0;
    int64_t FirstCluster = 0;
    int64_t aSize = 0;
    uint32_t Details = 0;  // arena block << 21 | offset in the block / 2
    uint32_t Extra = 0;    // 1 + index in the side table, 0 when none
    int32_t aDriveNumber = 0;
    uint16_t Flags = 0;
    TFirstClusterInfo FirstClusterInfo = fciNormal;
    uint8_t TimeKinds = 0;  // how each time is stored: 2 bits each, created first
};
static_assert(sizeof(TFileRecord) == 40, "a catalog record is 40 bytes");

enum TFileRecordFlag : uint16_t {
    frfFolder = 1 << 0,
    frfDeleted = 1 << 1,
    frfReadOnly = 1 << 2,
    frfHidden = 1 << 3,
    frfSystem = 1 << 4,
    frfArchive = 1 << 5,
    frfCompressed = 1 << 6,
    frfEncrypted = 1 << 7,
    frfDeepAnalyse = 1 << 8,
    frfFirstClustersChanged = 1 << 9,
    frfFragmented = 1 << 10,
    frfChecked = 1 << 11,
    frfPartlyOverwritten = 1 << 12,
    frfOverwritten = 1 << 13,
    frfHasIcon = 1 << 14,       // the details start with an icon index (else -1)
    frfHasPlacement = 1 << 15,  // the details hold placement fields that differ from their defaults
};

// Both bits: the entry's records are damaged (owDamaged).
inline TOverwriteState OverwriteStateOf(uint16_t flags)
{
    const bool partly = flags & frfPartlyOverwritten, whole = flags & frfOverwritten;
    return partly && whole ? owDamaged : whole ? owWhole : partly ? owPartly : owNone;
}

inline uint16_t OverwriteFlagsOf(TOverwriteState state)
{
    switch (state) {
    case owPartly: return frfPartlyOverwritten;
    case owWhole: return frfOverwritten;
    case owDamaged: return frfPartlyOverwritten | frfOverwritten;
    default: return 0;
    }
}

struct TFileExtra {
    int64_t JournalPosition = 0;
    TInt64DynArray FirstClusters;
    TThumbnail Thumbnail;
};

// Where a file's data is, beyond its first cluster; defaults: -1, -1, 0, the size.
struct TFilePlacement {
    int64_t FirstSector = -1;
    int64_t DataStartingSector = -1;
    int64_t OffsetInSector = 0;
    int64_t DefaultSize = 0;
};

// Large blocks come from aligned_alloc and are freed with free().
struct TLargeBlockDeleter {
    void operator()(void* p) const;
};

class TFileStore {
public:
    int64_t Count() const { return count_; }
    TFileRecord& Record(int64_t n) { return blocks_[n >> BLOCK_BITS][n & BLOCK_MASK]; }
    const TFileRecord& Record(int64_t n) const { return blocks_[n >> BLOCK_BITS][n & BLOCK_MASK]; }
    std::string_view Name(const TFileRecord& r) const;
    TTimeStamp Times(const TFileRecord& r) const;
    int32_t IconIndex(const TFileRecord& r) const;
    TFilePlacement Placement(const TFileRecord& r) const;

    // Appends an entry whose default size is its size, with the given icon;
    // throws std::bad_alloc when memory runs out (nothing is appended then).
    int64_t Append(const TFileInfo& info, int64_t parentCluster, int32_t iconIndex);
    void Read(int64_t n, TFile& result) const;
    // Rewrites everything but the parent key and the drive.
    void Write(int64_t n, const TFileInfo& info);
    void SetName(TFileRecord& r, std::string_view name);
    void SetIconIndex(TFileRecord& r, int32_t iconIndex);
    TFileExtra* Extra(const TFileRecord& r);
    const TFileExtra* Extra(const TFileRecord& r) const;
    TFileExtra& MakeExtra(TFileRecord& r);

    // Drops the entries whose `removed` flag is set, keeping the order of the
    // others; details and side fields of the survivors are compacted as well.
    void Compact(const std::vector<bool>& removed);
    void Clear();
    size_t MemoryUsage() const;

private:
    static constexpr int BLOCK_BITS = 18;
    static constexpr int64_t BLOCK_SIZE = int64_t(1) << BLOCK_BITS;
    static constexpr int64_t BLOCK_MASK = BLOCK_SIZE - 1;
    static constexpr int DETAIL_OFFSET_BITS = 21;  // offsets in 2-byte units
    static constexpr size_t DETAIL_BLOCK_SIZE = size_t(2) << DETAIL_OFFSET_BITS;
    static constexpr size_t DETAIL_BLOCK_LIMIT = size_t(1) << (32 - DETAIL_OFFSET_BITS);

public:
    // Whole huge pages per block: a partly used last page would waste memory.
    static constexpr size_t RecordBlockBytes() { return BLOCK_SIZE * sizeof(TFileRecord); }

private:
    struct TDetails;
    const uint8_t* DetailBytes(const TFileRecord& r) const;
    void Decode(const TFileRecord& r, TDetails& d) const;
    // Packs the details into the arena and points the record at them.
    void Store(TFileRecord& r, const TDetails& d);
    uint8_t* Reserve(size_t bytes, uint32_t& position);
    // How a time is stored (a time kind), with its count and unit when counted.
    uint8_t CountedTime(TDateTime t, int64_t& count, uint8_t& unit);
    void FillExtra(TFileRecord& r, const TFileInfo& info);

    std::vector<std::unique_ptr<TFileRecord[], TLargeBlockDeleter>> blocks_;
    int64_t count_ = 0;

    struct DetailBlock {
        std::unique_ptr<uint8_t[], TLargeBlockDeleter> data;
        size_t size = 0;
        size_t used = 0;
    };
    std::vector<DetailBlock> details_;
    // The first count stored in each time unit, milliseconds and ticks; the
    // first count of a record is stored as its difference from this.
    uint64_t timeBase_[2] = {0, 0};
    bool timeBaseSet_[2] = {false, false};

    struct TTimeMemo {
        uint64_t Bits = 0;
        int64_t Count = 0;
        uint8_t Kind = 0;
        uint8_t Unit = 0;
        bool Valid = false;
    };
    static constexpr int TIME_MEMO_BITS = 6;
    TTimeMemo timeMemo_[1 << TIME_MEMO_BITS];

    std::vector<TFileExtra> extras_;
};
