// Reading the compressed own image format and mapping VMDK grains.
#include <algorithm>
#include <cstring>
#include <span>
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
        if (path.empty()) tables_.clear();
        else std::erase_if(tables_, [&](const TTable& t) { return t.Path == path; });
        last_ = 0;
    }
    int64_t Bytes() const
    {
        int64_t bytes = int64_t(tables_.capacity() * sizeof(TTable));
        for (const TTable& t : tables_) bytes += int64_t(t.Entries.capacity() * 4 + t.Path.capacity());
        return bytes;
    }

private:
    const TTable& Touch(size_t i)
    {
        last_ = i;
        tables_[i].LastUse = ++clock_;
        return tables_[i];
    }
    static TState Load(const TVMwareFile& file, int64_t index, std::vector<uint32_t>& entries)
    {
        const TVMwareSparseLayout& layout = file.Sparse;
        IBlockSource* source = ReadSources.Get(file.strPath);
        if (!source) return TState::Unreadable;
        const int64_t size = source->Size();
        uint8_t raw[4];
        if (source->ReadAt(layout.DirectorySector * kVMwareSector + index * 4, raw, 4) != 4) return TState::Unreadable;
        const auto tableSector = LoadLeAs<uint32_t>(raw, 0);  // the grain directory's entry
        if (tableSector == 0) return TState::Empty;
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

    std::vector<TTable> tables_;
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
    auto location = [&](int64_t g) {
        const uint32_t v = table.Entries[size_t(g - index * layout.TableEntries)];
        return layout.ZeroedGrains && v == 1 ? 0 : v;
    };
    const uint32_t first = location(grain);
    place.Kind = first == 0 ? TVMwareMapping::Zeros : TVMwareMapping::Data;
    place.FileSector = int64_t(first) + rel % grainSize;
    int64_t next = grain + 1;
    for (; next * grainSize < tableEnd; ++next) {
        const uint32_t v = location(next);
        if (first == 0 ? v != 0 : int64_t(v) != int64_t(first) + (next - grain) * grainSize) break;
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
