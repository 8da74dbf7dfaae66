// Reading the compressed own image format and mapping VMDK grains.
#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/e_uGeneral.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/sectors/e_uSectorLock.h"
#include "engine/sectors/e_uReadSectors_internal.h"
#include "foundation/uByteReader.h"
#include "platform/BlockSource.h"

namespace {

constexpr int64_t kBlockSize = 65536;
// Header: "DSK FILE", region size, block count; the entry table follows.
constexpr int64_t kHeaderSize = 24;

// File offset of a table entry; -1 for a value that no writer produces.
int64_t EntryOffset(int64_t entry)
{
    if (entry == INT64_MIN) return -1;
    const int64_t offset = entry < 0 ? -entry : entry;
    return offset < kHeaderSize ? -1 : offset;
}

// Decodes block `index` into `block` (kBlockSize bytes, zero-filled first).
// Returns the valid bytes at its start; 0 when the block is unreadable.
int64_t DecodeBlock(IBlockSource& source, const TDiskImage& image, size_t index, std::vector<uint8_t>& stored,
                    std::vector<uint8_t>& block)
{
    std::fill(block.begin(), block.end(), 0);
    const int64_t start = EntryOffset(image.Table[index]);
    if (start < 0) return 0;
    // The stored size is the distance to the next block; when that entry is
    // damaged, a block takes at most 64 KiB up to the end of the file.
    const int64_t fileSize = source.Size();
    int64_t end = index + 1 < image.Table.size() ? EntryOffset(image.Table[index + 1]) : image.CompressedFileSize;
    if (end <= start) end = fileSize >= 0 ? fileSize : start + kBlockSize;
    if (fileSize >= 0) end = std::min(end, fileSize);
    if (end <= start) return 0;
    const int64_t storedSize = std::min(end - start, kBlockSize);

    const int64_t got = source.ReadAt(start, stored.data(), storedSize);
    if (got <= 0) return 0;
    if (image.Table[index] > 0) {
        const TByteDynArray decoded =
            DecompressLZNT1(std::span<const uint8_t>(stored.data(), size_t(got)), kBlockSize);
        const int64_t n = std::min<int64_t>(int64_t(decoded.size()), kBlockSize);
        std::memcpy(block.data(), decoded.data(), size_t(n));
        return n;
    }
    std::memcpy(block.data(), stored.data(), size_t(got));
    return got;
}

}  // namespace

int64_t ReadCompressedRange(IBlockSource& source, const TDiskImage& image, uint8_t* out, int64_t offset,
                            int64_t length, const TReadNotes& notes)
{
    if (length <= 0) return 0;
    std::memset(out, 0, size_t(length));
    if (offset < 0) {
        notes.Unreadable(0, length);
        return 0;
    }
    const int64_t end = offset + length;
    const int64_t firstBlock = offset / kBlockSize;
    const int64_t lastBlock = (end - 1) / kBlockSize;
    const int64_t blocks = int64_t(image.Table.size());

    std::vector<uint8_t> stored, block;
    int64_t delivered = 0;
    for (int64_t i = firstBlock; i <= lastBlock && i < blocks; ++i) {
        if (block.empty()) {
            stored.resize(kBlockSize);
            block.resize(kBlockSize);
        }
        const int64_t valid = DecodeBlock(source, image, size_t(i), stored, block);
        const int64_t blockStart = i * kBlockSize;
        const int64_t from = std::max(offset, blockStart);
        const int64_t to = std::min(end, blockStart + kBlockSize);
        const int64_t good = std::max(from, std::min(to, blockStart + valid));
        if (good > from) {
            std::memcpy(out + (from - offset), block.data() + (from - blockStart), size_t(good - from));
            delivered += good - from;
        }
        notes.Unreadable(good - offset, to - good);
    }
    // Blocks the table lacks were never stored, or were cut off.
    if (lastBlock >= blocks) {
        const int64_t from = std::max(offset, blocks * kBlockSize);
        notes.Unreadable(from - offset, end - from);
    }
    return delivered;
}

namespace {

constexpr int64_t kVMwareSector = 512;
constexpr int64_t kMaxTableEntries = 512;

// Grain tables of sparse extents read so far, the least recently used one
// replaced when all slots are taken. Outcomes that are not a table (a
// directory entry of 0, a table that could not be read) are kept too.
class TGrainTables {
public:
    static constexpr size_t kSlots = 256;

    enum class TState : uint8_t { Read, Empty, Unreadable };
    struct TTable {
        std::string Path;
        int64_t Index = -1;
        uint64_t LastUse = 0;
        TState State = TState::Unreadable;
        std::vector<uint32_t> Entries;
    };

    const TTable& Get(const TVMwareFile& file, int64_t index)
    {
        if (last_ < tables_.size() && tables_[last_].Index == index && tables_[last_].Path == file.strPath)
            return Touch(last_);
        for (size_t i = 0; i < tables_.size(); ++i)
            if (tables_[i].Index == index && tables_[i].Path == file.strPath) return Touch(i);
        size_t slot = tables_.size();
        if (slot < kSlots) {
            tables_.emplace_back();
        } else {
            slot = size_t(std::min_element(tables_.begin(), tables_.end(),
                                           [](const TTable& a, const TTable& b) { return a.LastUse < b.LastUse; }) -
                          tables_.begin());
        }
        TTable& t = tables_[slot];
        t.Path = file.strPath;
        t.Index = index;
        t.Entries.clear();  // the capacity is kept for the next table
        t.State = Load(file, index, t.Entries);
        return Touch(slot);
    }
    void Forget(const std::string& path)
    {
        if (path.empty()) {
            tables_.clear();
            aliases_.clear();
        } else {
            std::erase_if(tables_, [&](const TTable& t) { return t.Path == path; });
            aliases_.erase(path);
        }
        last_ = 0;
    }
    int64_t Bytes() const
    {
        int64_t bytes = int64_t(tables_.capacity() * sizeof(TTable));
        for (const TTable& t : tables_) bytes += int64_t(t.Entries.capacity() * 4 + t.Path.capacity());
        for (const auto& [path, aliased] : aliases_) bytes += int64_t(aliased.capacity() + path.capacity());
        return bytes;
    }

private:
    const TTable& Touch(size_t i)
    {
        last_ = i;
        tables_[i].LastUse = ++clock_;
        return tables_[i];
    }
    // Directory entries that name a table an earlier entry names: each table
    // maps one stretch of the disk, so such an entry is damage. Worked out
    // once per extent from the whole directory; empty when it is too large to
    // read whole, or could not be read.
    const std::vector<uint8_t>& Aliases(const TVMwareFile& file, IBlockSource& source)
    {
        const auto found = aliases_.find(file.strPath);
        if (found != aliases_.end()) return found->second;
        std::vector<uint8_t>& aliased = aliases_[file.strPath];
        const int64_t entries = file.Sparse.DirectoryEntries;
        if (entries <= 1 || entries > kMaxAliasCheckedEntries) return aliased;
        std::vector<uint8_t> raw(size_t(entries * 4));
        if (source.ReadAt(file.Sparse.DirectorySector * kVMwareSector, raw.data(), int64_t(raw.size())) !=
            int64_t(raw.size()))
            return aliased;
        std::vector<std::pair<uint32_t, int64_t>> order;
        order.reserve(size_t(entries));
        for (int64_t i = 0; i < entries; ++i)
            if (const auto table = LoadLeAs<uint32_t>(raw, 4 * i); table != 0) order.emplace_back(table, i);
        std::sort(order.begin(), order.end());
        aliased.assign(size_t(entries), 0);
        for (size_t k = 1; k < order.size(); ++k)
            if (order[k].first == order[k - 1].first) aliased[size_t(order[k].second)] = 1;
        return aliased;
    }

    TState Load(const TVMwareFile& file, int64_t index, std::vector<uint32_t>& entries)
    {
        const TVMwareSparseLayout& layout = file.Sparse;
        IBlockSource* source = ReadSources.Get(file.strPath);
        if (!source) return TState::Unreadable;
        const int64_t size = source->Size();
        uint8_t raw[4];
        if (source->ReadAt(layout.DirectorySector * kVMwareSector + index * 4, raw, 4) != 4) return TState::Unreadable;
        const auto tableSector = LoadLeAs<uint32_t>(raw, 0);  // the grain directory's entry
        if (tableSector == 0) return TState::Empty;
        const std::vector<uint8_t>& aliased = Aliases(file, *source);
        if (size_t(index) < aliased.size() && aliased[size_t(index)]) return TState::Unreadable;
        const int64_t at = int64_t(tableSector) * kVMwareSector;
        const int64_t bytes = int64_t(layout.TableEntries) * 4;
        uint8_t table[kMaxTableEntries * 4];
        if (bytes > int64_t(sizeof table) || (size >= 0 && at + bytes > size)) return TState::Unreadable;
        if (source->ReadAt(at, table, bytes) != bytes) return TState::Unreadable;
        entries.resize(size_t(layout.TableEntries));
        for (size_t i = 0; i < entries.size(); ++i)
            entries[i] = LoadLeAs<uint32_t>(table, int64_t(4 * i));
        return TState::Read;
    }

    // Directories up to 1 MiB (64 TiB of 64 KiB grains) are checked for aliases.
    static constexpr int64_t kMaxAliasCheckedEntries = int64_t(1) << 18;

    std::vector<TTable> tables_;
    std::unordered_map<std::string, std::vector<uint8_t>> aliases_;
    size_t last_ = 0;
    uint64_t clock_ = 0;
};

TGrainTables& GrainTables()
{
    static TGrainTables tables;
    return tables;
}

// A sector of a sparse extent, `rel` sectors into it; following grains that
// continue the same way (in order in the file, or zeros) are taken along up to
// the end of their table.
TVMwarePlace MapSparseSector(const TVMwareFile& file, int64_t rel)
{
    TVMwarePlace place;
    place.File = &file;
    const TVMwareSparseLayout& layout = file.Sparse;
    const int64_t grainSize = layout.GrainSize;
    if (grainSize <= 0 || layout.DirectoryEntries <= 0 || layout.TableEntries <= 0) {
        place.Kind = TVMwareMapping::Unreadable;
        place.Sectors = file.SectorsCount - rel;
        return place;
    }
    const int64_t grain = rel / grainSize;
    const int64_t index = grain / layout.TableEntries;
    const int64_t tableStart = index * layout.TableEntries * grainSize;
    const int64_t tableEnd = std::min(file.SectorsCount, tableStart + layout.TableEntries * grainSize);
    const TGrainTables::TTable& table = GrainTables().Get(file, index);
    if (table.State != TGrainTables::TState::Read) {
        place.Kind = table.State == TGrainTables::TState::Empty ? TVMwareMapping::Zeros : TVMwareMapping::Unreadable;
        place.Sectors = tableEnd - rel;
        return place;
    }
    // 0: zeros; kNoGrain: an entry inside the header or descriptor, which names no grain.
    constexpr int64_t kNoGrain = -1;
    auto location = [&](int64_t g) -> int64_t {
        const uint32_t v = table.Entries[size_t(g - index * layout.TableEntries)];
        if (v == 0 || (layout.ZeroedGrains && v == 1)) return 0;
        return int64_t(v) < layout.FirstGrainSector ? kNoGrain : int64_t(v);
    };
    const int64_t first = location(grain);
    place.Kind = first == 0 ? TVMwareMapping::Zeros : first == kNoGrain ? TVMwareMapping::Unreadable : TVMwareMapping::Data;
    place.FileSector = first > 0 ? first + rel % grainSize : 0;
    int64_t next = grain + 1;
    for (; next * grainSize < tableEnd; ++next) {
        const int64_t v = location(next);
        if (first <= 0 ? v != first : v != first + (next - grain) * grainSize) break;
    }
    place.Sectors = std::min(tableEnd, next * grainSize) - rel;
    return place;
}

}  // namespace

TVMwarePlace MapVMwareSector(const TVMwareInfo& info, int64_t sector)
{
    const TSectorLayerLock lock(SectorLayerMutex());
    TVMwarePlace place;
    if (sector < 0) return place;
    // The extents lie in order: the last one that starts at or before the sector.
    const auto after = std::upper_bound(info.Files.begin(), info.Files.end(), sector,
                                        [](int64_t s, const TVMwareFile& f) { return s < f.StartingSector; });
    if (after == info.Files.begin()) return place;
    const TVMwareFile& file = after[-1];
    const int64_t rel = sector - file.StartingSector;
    if (file.SectorsCount <= 0 || rel >= file.SectorsCount) return place;
    place.File = &file;
    place.Sectors = file.SectorsCount - rel;
    switch (file.Type) {
    case TVMwareExtentType::Sparse:
        return MapSparseSector(file, rel);
    case TVMwareExtentType::Flat:
        place.Kind = TVMwareMapping::Data;
        place.FileSector = file.FileSector + rel;
        return place;
    case TVMwareExtentType::Zero:
        place.Kind = TVMwareMapping::Zeros;
        return place;
    case TVMwareExtentType::Unknown:
        break;
    }
    place.Kind = TVMwareMapping::Unreadable;
    return place;
}

int64_t VMwareStoredEnd(const TVMwareInfo& info, int64_t from, int64_t to)
{
    const TSectorLayerLock lock(SectorLayerMutex());
    // From the last extent back: the first stretch that holds data ends the search.
    for (auto file = info.Files.rbegin(); file != info.Files.rend(); ++file) {
        const int64_t start = std::max(from, file->StartingSector);
        const int64_t end = std::min(to, file->StartingSector + std::max<int64_t>(file->SectorsCount, 0));
        if (start >= end) continue;
        if (file->Type == TVMwareExtentType::Flat) return end;
        if (file->Type != TVMwareExtentType::Sparse) continue;
        const int64_t span = file->Sparse.GrainSize * file->Sparse.TableEntries;
        if (span <= 0) continue;
        // One grain table's stretch at a time, walked forward.
        for (int64_t tableStart = (end - 1 - file->StartingSector) / span * span + file->StartingSector;
             tableStart + span > start; tableStart -= span) {
            int64_t stored = -1;
            for (int64_t at = std::max(start, tableStart); at < std::min(end, tableStart + span);) {
                const TVMwarePlace place = MapVMwareSector(info, at);
                if (place.Sectors <= 0) break;
                const int64_t next = std::min(end, at + place.Sectors);
                if (place.Kind == TVMwareMapping::Data) stored = next;
                at = next;
            }
            if (stored >= 0) return stored;
        }
    }
    return from;
}

void ForgetGrainTables(const std::string& path)
{
    const TSectorLayerLock lock(SectorLayerMutex());
    GrainTables().Forget(path);
}

int64_t GrainTableCacheBytes()
{
    const TSectorLayerLock lock(SectorLayerMutex());
    return GrainTables().Bytes();
}
