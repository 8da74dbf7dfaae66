#include "engine/catalog/e_uFileStore.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr size_t HUGE_PAGE = size_t(2) << 20;

// A block of catalog storage. Aligned to the huge-page size and marked for
// huge pages, so that filling millions of entries takes few page faults. The
// store's first block starts with one huge page's worth of small pages: a
// catalog of a few entries then never waits for a huge page to be found and
// cleared.
void* AllocateLarge(size_t bytes, bool first)
{
    const size_t rounded = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
    void* p = std::aligned_alloc(HUGE_PAGE, rounded);
    if (!p) throw std::bad_alloc();
    const size_t small = first ? HUGE_PAGE : 0;
    if (rounded > small) madvise(static_cast<char*>(p) + small, rounded - small, MADV_HUGEPAGE);
    return p;
}

uint16_t FlagsOf(const TFileInfo& info)
{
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
    if (info.Overwritten == owPartly) f |= frfPartlyOverwritten;
    if (info.Overwritten == owWhole) f |= frfOverwritten;
    return f;
}

bool HasExtra(const TFileInfo& info)
{
    const TThumbnail& t = info.Thumbnail;
    return info.JournalPosition != 0 || !info.FirstClusters.empty() || t.Received || t.Broken || !t.Image.empty() ||
           !t.Text.empty();
}

void FillRecord(TFileRecord& r, const TFileInfo& info)
{
    r.FirstCluster = info.FirstCluster;
    r.FirstSector = info.FirstSector;
    r.aSize = info.aSize;
    r.DefaultSize = info.DefaultSize;
    r.DataStartingSector = info.DataStartingSector;
    r.Times[0] = info.TimeStamp.dtCreated;
    r.Times[1] = info.TimeStamp.dtModified;
    r.Times[2] = info.TimeStamp.dtAccessed;
    r.Times[3] = info.TimeStamp.dtMetadataModified;
    r.OffsetInSector = info.OffsetInSector;
    r.IconIndex = info.IconIndex;
    r.Flags = FlagsOf(info);
    r.FirstClusterInfo = info.FirstClusterInfo;
}

}  // namespace

static_assert(TFileStore::RecordBlockBytes() % HUGE_PAGE == 0, "record blocks must fill whole huge pages");

void TLargeBlockDeleter::operator()(void* p) const
{
    std::free(p);
}

std::string_view TFileStore::Name(const TFileRecord& r) const
{
    if (r.NameLength == 0) return {};
    const NameBlock& block = names_[r.NamePosition >> 32];
    return {block.data.get() + (r.NamePosition & 0xFFFFFFFFu), r.NameLength};
}

uint64_t TFileStore::StoreName(std::string_view name)
{
    if (name.empty()) return 0;
    if (names_.empty() || names_.back().size - names_.back().used < name.size()) {
        NameBlock block;
        block.size = std::max(NAME_BLOCK_SIZE, name.size());
        block.data.reset(static_cast<char*>(AllocateLarge(block.size, names_.empty())));
        names_.push_back(std::move(block));
    }
    NameBlock& block = names_.back();
    uint64_t position = (uint64_t(names_.size() - 1) << 32) | block.used;
    std::memcpy(block.data.get() + block.used, name.data(), name.size());
    block.used += name.size();
    nameBytesLive_ += name.size();
    return position;
}

void TFileStore::SetName(TFileRecord& r, std::string_view name)
{
    // Names from disk are short; anything beyond 4 GiB is cut.
    if (name.size() > UINT32_MAX) name = name.substr(0, UINT32_MAX);
    uint64_t position = StoreName(name);
    nameBytesLive_ -= r.NameLength;
    r.NamePosition = position;
    r.NameLength = static_cast<uint32_t>(name.size());
}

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
        extras_.emplace_back();
        r.Extra = static_cast<uint32_t>(extras_.size());
    }
    return extras_[r.Extra - 1];
}

void TFileStore::FillExtra(TFileRecord& r, const TFileInfo& info)
{
    if (!HasExtra(info)) {
        if (TFileExtra* e = Extra(r)) *e = TFileExtra{};
        return;
    }
    TFileExtra& e = MakeExtra(r);
    e.JournalPosition = info.JournalPosition;
    e.FirstClusters = info.FirstClusters;
    e.Thumbnail = info.Thumbnail;
}

int64_t TFileStore::Append(const TFileInfo& info, int64_t parentCluster)
{
    if (count_ >> BLOCK_BITS >= static_cast<int64_t>(blocks_.size())) {
        blocks_.reserve(blocks_.size() + 1);
        // Records are plain aggregates: each one is written whole before it is read.
        const bool first = blocks_.empty();
        blocks_.emplace_back(static_cast<TFileRecord*>(AllocateLarge(BLOCK_SIZE * sizeof(TFileRecord), first)));
    }
    // Everything that can throw runs before the entry counts.
    TFileRecord r;
    r.ParentCluster = parentCluster;
    r.aDriveNumber = info.aDriveNumber;
    FillRecord(r, info);
    SetName(r, info.strName);
    if (HasExtra(info)) {
        // Room grows by half at a time: a reserve of one more each time copies every record.
        if (extras_.size() == extras_.capacity()) extras_.reserve(extras_.size() + extras_.size() / 2 + 16);
        FillExtra(r, info);
    }
    Record(count_) = r;
    return count_++;
}

void TFileStore::Read(int64_t n, TFile& result) const
{
    const TFileRecord& r = Record(n);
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
    info.FirstSector = r.FirstSector;
    info.OffsetInSector = r.OffsetInSector;
    info.aSize = r.aSize;
    info.DefaultSize = r.DefaultSize;
    info.strName.assign(Name(r));
    info.FirstClusterInfo = r.FirstClusterInfo;
    info.FirstClustersChanged = r.Flags & frfFirstClustersChanged;
    info.DataStartingSector = r.DataStartingSector;
    info.blnFragmented = r.Flags & frfFragmented;
    info.blnChecked = r.Flags & frfChecked;
    info.Overwritten = OverwriteStateOf(r.Flags);
    info.IconIndex = r.IconIndex;
    info.TimeStamp = {r.Times[0], r.Times[1], r.Times[2], r.Times[3]};
    if (const TFileExtra* e = Extra(r)) {
        info.JournalPosition = e->JournalPosition;
        info.FirstClusters = e->FirstClusters;
        info.Thumbnail = e->Thumbnail;
    } else {
        info.JournalPosition = 0;
        info.FirstClusters.clear();
        info.Thumbnail = TThumbnail{};
    }
}

void TFileStore::Write(int64_t n, const TFileInfo& info)
{
    TFileRecord& r = Record(n);
    FillRecord(r, info);
    if (Name(r) != info.strName) SetName(r, info.strName);
    FillExtra(r, info);
}

void TFileStore::Compact(const std::vector<bool>& removed)
{
    std::vector<NameBlock> oldNames = std::move(names_);
    names_.clear();
    nameBytesLive_ = 0;
    std::vector<TFileExtra> oldExtras = std::move(extras_);
    extras_.clear();

    int64_t kept = 0;
    for (int64_t n = 0; n < count_; ++n) {
        if (n < static_cast<int64_t>(removed.size()) && removed[n]) continue;
        TFileRecord r = Record(n);
        std::string_view name;
        if (r.NameLength) {
            const NameBlock& block = oldNames[r.NamePosition >> 32];
            name = {block.data.get() + (r.NamePosition & 0xFFFFFFFFu), r.NameLength};
        }
        r.NamePosition = StoreName(name);
        if (r.Extra) {
            extras_.push_back(std::move(oldExtras[r.Extra - 1]));
            r.Extra = static_cast<uint32_t>(extras_.size());
        }
        Record(kept++) = r;
    }
    count_ = kept;
    size_t blocksNeeded = static_cast<size_t>((count_ + BLOCK_SIZE - 1) >> BLOCK_BITS);
    blocks_.resize(blocksNeeded);
    blocks_.shrink_to_fit();
}

void TFileStore::Clear()
{
    blocks_.clear();
    blocks_.shrink_to_fit();
    count_ = 0;
    names_.clear();
    names_.shrink_to_fit();
    nameBytesLive_ = 0;
    extras_.clear();
    extras_.shrink_to_fit();
}

size_t TFileStore::MemoryUsage() const
{
    size_t bytes = blocks_.size() * BLOCK_SIZE * sizeof(TFileRecord);
    for (const NameBlock& b : names_) bytes += b.size;
    bytes += extras_.capacity() * sizeof(TFileExtra);
    return bytes;
}
