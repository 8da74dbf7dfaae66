// Compact storage of catalog entries, used only by TFiles.
//
// Records are fixed-size and live in blocks of 131,072, so the list never moves
// when it grows; names live in a separate arena of large blocks; the fields
// that few entries use (journal position, candidate first clusters,
// thumbnail) sit in a side table that the record points into.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/catalog/e_uFileInfo.h"

struct TFileRecord {
    int64_t ParentCluster = 0;
    int64_t FirstCluster = 0;
    int64_t FirstSector = -1;
    int64_t aSize = 0;
    int64_t DefaultSize = 0;
    int64_t DataStartingSector = -1;
    TDateTime Times[4] = {0, 0, 0, 0};
    uint64_t NamePosition = 0;  // block << 32 | offset in the block
    uint32_t NameLength = 0;
    int32_t aDriveNumber = 0;
    int32_t OffsetInSector = 0;
    int32_t IconIndex = -1;
    uint32_t Extra = 0;  // 1 + index in the side table, 0 when none
    uint16_t Flags = 0;
    TFirstClusterInfo FirstClusterInfo = fciNormal;
};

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
};

inline TOverwriteState OverwriteStateOf(uint16_t flags)
{
    if (flags & frfOverwritten) return owWhole;
    return (flags & frfPartlyOverwritten) ? owPartly : owNone;
}

struct TFileExtra {
    int64_t JournalPosition = 0;
    TInt64DynArray FirstClusters;
    TThumbnail Thumbnail;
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

    // Appends an entry; throws std::bad_alloc when memory runs out (nothing is
    // appended then).
    int64_t Append(const TFileInfo& info, int64_t parentCluster);
    void Read(int64_t n, TFile& result) const;
    // Rewrites everything but the parent key and the drive.
    void Write(int64_t n, const TFileInfo& info);
    void SetName(TFileRecord& r, std::string_view name);
    TFileExtra* Extra(const TFileRecord& r);
    const TFileExtra* Extra(const TFileRecord& r) const;
    TFileExtra& MakeExtra(TFileRecord& r);

    // Drops the entries whose `removed` flag is set, keeping the order of the
    // others; names and side fields of the survivors are compacted as well.
    void Compact(const std::vector<bool>& removed);
    void Clear();
    size_t MemoryUsage() const;

private:
    static constexpr int BLOCK_BITS = 17;
    static constexpr int64_t BLOCK_SIZE = int64_t(1) << BLOCK_BITS;
    static constexpr int64_t BLOCK_MASK = BLOCK_SIZE - 1;
    static constexpr size_t NAME_BLOCK_SIZE = size_t(4) << 20;

public:
    // Whole huge pages per block: a partly used last page would waste memory.
    static constexpr size_t RecordBlockBytes() { return BLOCK_SIZE * sizeof(TFileRecord); }

private:

    uint64_t StoreName(std::string_view name);
    void FillExtra(TFileRecord& r, const TFileInfo& info);

    std::vector<std::unique_ptr<TFileRecord[], TLargeBlockDeleter>> blocks_;
    int64_t count_ = 0;

    struct NameBlock {
        std::unique_ptr<char[], TLargeBlockDeleter> data;
        size_t size = 0;
        size_t used = 0;
    };
    std::vector<NameBlock> names_;
    size_t nameBytesLive_ = 0;

    std::vector<TFileExtra> extras_;
};
