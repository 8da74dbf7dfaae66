/*
 * Reads compound files. Open checks the header, gathers the allocation table from the sectors it
 * lists, and then uses the shared chain reader for the directory, the mini table and the mini
 * stream. Later stream reads rest on those members, so Open has to come first; without it the
 * entry list is empty and a lookup ends in NoStream. Only a span of the file is kept, so the
 * caller's bytes must outlive the object.
 */
#include "engine/formats/ole/ole.h"

#include <algorithm>
#include <cstring>

#include "foundation/uByteReader.h"
#include "foundation/uUnicode.h"

namespace {

// A directory beyond this many entries is damage (a real one has a few hundred).
constexpr size_t MaxEntries = 1 << 20;

// Only ASCII letters are folded, which cannot change a length, so the size test may come first.
// Bytes of multi-byte UTF-8 characters have to match exactly.
bool EqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

const char* OleStatusName(TOleStatus status)
{
    switch (status) {
    case TOleStatus::Ok: return "ok";
    case TOleStatus::NotCompound: return "not a compound file";
    case TOleStatus::BadHeader: return "bad header";
    case TOleStatus::BadFat: return "bad allocation table";
    case TOleStatus::BadDirectory: return "bad directory";
    case TOleStatus::BrokenChain: return "broken sector chain";
    case TOleStatus::NoStream: return "no such stream";
    }
    return "?";
}

// The number is widened before 1 is added, so 0xFFFFFFFF cannot wrap round to offset 0. With
// 512-byte sectors, sector 2 lies at (2 + 1) * 512 = 1536. A sector that does not fit in the file
// whole gives -1.
int64_t TOleFile::SectorOffset(uint32_t sector) const
{
    // Sector 0 follows the header, which fills the first sector.
    const int64_t offset = (static_cast<int64_t>(sector) + 1) * FSectorSize;
    return InBounds(FData.size(), offset, FSectorSize) ? offset : -1;
}

TOleStatus TOleFile::Open(std::span<const uint8_t> data)
{
    // The tables are emptied before the first check, so a failed Open does not leave an earlier
    // file's entries behind.
    FData = data;
    FFat.clear();
    FMiniFat.clear();
    FEntries.clear();
    FMiniStream.clear();
    if (!IsOleFile(data)) return TOleStatus::NotCompound;
    if (!DecodeOleHeader(data, FHeader)) return TOleStatus::BadHeader;
    // Both shifts are checked before they are used as shift counts below.
    if ((FHeader.SectorShift != 9 && FHeader.SectorShift != 12) || FHeader.MiniSectorShift != 6)
        return TOleStatus::BadHeader;
    FSectorSize = int64_t(1) << FHeader.SectorShift;
    FMiniSectorSize = int64_t(1) << FHeader.MiniSectorShift;
    const int64_t sectorCount = static_cast<int64_t>(data.size()) / FSectorSize;  // header included: an upper bound
    const int64_t perSector = FSectorSize / 4;

    // The allocation sectors: 109 in the header, the rest through the extension chain.
    std::vector<uint32_t> fatSectors;
    // The recorded count is capped by what the file could hold, which also bounds the vector and
    // the reserve below.
    const int64_t wanted = std::min<int64_t>(FHeader.FatSectors, sectorCount);
    for (int i = 0; i < 109 && int64_t(fatSectors.size()) < wanted; ++i) fatSectors.push_back(FHeader.Difat[i]);
    uint32_t difat = FHeader.FirstDifatSector;
    // OLE_DIFAT_SECTOR is the lowest of the reserved markers, so one comparison stops at each of
    // them. A chain that ends early is no error here; the table just gets shorter.
    for (int64_t steps = 0; int64_t(fatSectors.size()) < wanted && difat < OLE_DIFAT_SECTOR; ++steps) {
        const int64_t at = SectorOffset(difat);
        if (at < 0 || steps > sectorCount) return TOleStatus::BadFat;
        for (int64_t i = 0; i < perSector - 1 && int64_t(fatSectors.size()) < wanted; ++i)
            fatSectors.push_back(static_cast<uint32_t>(LoadLe(data, at + 4 * i, 4)));
        // The last slot links to the next extension sector: with 512 bytes there are 127 sector
        // numbers, then the link at byte 508.
        difat = static_cast<uint32_t>(LoadLe(data, at + 4 * (perSector - 1), 4));
    }
    if (fatSectors.empty()) return TOleStatus::BadFat;
    FFat.reserve(fatSectors.size() * static_cast<size_t>(perSector));
    // Entry n of the joined table is the link that follows sector n, so the sectors must be
    // appended in the order listed.
    for (uint32_t s : fatSectors) {
        const int64_t at = SectorOffset(s);
        if (at < 0) return TOleStatus::BadFat;
        for (int64_t i = 0; i < perSector; ++i) FFat.push_back(static_cast<uint32_t>(LoadLe(data, at + 4 * i, 4)));
    }

    // The directory.
    std::vector<uint8_t> directory;
    // UINT64_MAX asks for everything up to the end marker. The status is held back until the end,
    // so entries read before a break in the chain stay usable.
    const TOleStatus dirStatus = ReadChain(FHeader.FirstDirectorySector, UINT64_MAX, false, directory);
    // One whole entry is the least that will do, as entry 0 is read as the root below.
    if (directory.size() < uint64_t(OLE_ENTRY_SIZE)) return TOleStatus::BadDirectory;
    const size_t count = std::min(directory.size() / OLE_ENTRY_SIZE, MaxEntries);
    FEntries.resize(count);
    for (size_t i = 0; i < count; ++i)
        DecodeOleEntry(directory, static_cast<int64_t>(i) * OLE_ENTRY_SIZE, FHeader.MajorVersion, FEntries[i]);
    if (FEntries[0].Type != OLE_TYPE_ROOT) return TOleStatus::BadDirectory;

    // The mini stream and its table; damage there only spoils small streams.
    std::vector<uint8_t> miniFat;
    ReadChain(FHeader.FirstMiniFatSector, uint64_t(FHeader.MiniFatSectors) * uint64_t(FSectorSize), false, miniFat);
    FMiniFat.resize(miniFat.size() / 4);
    for (size_t i = 0; i < FMiniFat.size(); ++i) FMiniFat[i] = static_cast<uint32_t>(LoadLe(miniFat, int64_t(i) * 4, 4));
    // The root entry's own chain, in big sectors, holds the mini stream, so the directory has to
    // be decoded before this.
    ReadChain(FEntries[0].StartSector, FEntries[0].Size, false, FMiniStream);
    return dirStatus == TOleStatus::Ok ? TOleStatus::Ok : TOleStatus::BadDirectory;
}

// Follows the links from start and appends sector by sector until size is reached; what was
// gathered before damage stays in out. A size of 1300 in 512-byte sectors takes 512, 512 and 276
// bytes.
TOleStatus TOleFile::ReadChain(uint32_t start, uint64_t size, bool mini, std::vector<uint8_t>& out) const
{
    out.clear();
    const std::vector<uint32_t>& table = mini ? FMiniFat : FFat;
    const int64_t unit = mini ? FMiniSectorSize : FSectorSize;
    // No stream is larger than the file that holds it.
    const uint64_t limit = std::min<uint64_t>(size, mini ? FMiniStream.size() : FData.size());
    if (size != UINT64_MAX) out.reserve(static_cast<size_t>(limit));
    uint32_t sector = start;
    // One step per entry of the table at most: more means a cycle.
    for (size_t steps = 0; out.size() < limit; ++steps) {
        // A marker met before the limit is a proper end only if the size was unknown; otherwise
        // the stream is shorter than recorded.
        if (sector >= OLE_DIFAT_SECTOR) return size == UINT64_MAX && sector == OLE_END_OF_CHAIN ? TOleStatus::Ok
                                                                                                : TOleStatus::BrokenChain;
        if (sector >= table.size() || steps > table.size()) return TOleStatus::BrokenChain;
        const size_t take = static_cast<size_t>(std::min<uint64_t>(uint64_t(unit), limit - out.size()));
        if (mini) {
            // Mini sectors have no header before them: number 3 starts at 3 * 64 = 192.
            const int64_t at = static_cast<int64_t>(sector) * unit;
            if (!InBounds(FMiniStream.size(), at, static_cast<int64_t>(take))) return TOleStatus::BrokenChain;
            out.insert(out.end(), FMiniStream.begin() + at, FMiniStream.begin() + at + static_cast<int64_t>(take));
        } else {
            const int64_t at = SectorOffset(sector);
            if (at < 0) return TOleStatus::BrokenChain;
            out.insert(out.end(), FData.begin() + at, FData.begin() + at + static_cast<int64_t>(take));
        }
        sector = table[sector];
    }
    return TOleStatus::Ok;
}

// Each node's name is compared instead of steering by sort order, so a badly ordered tree is still
// searched. Child links of the entries are not followed, which keeps the search directly below the
// root.
int TOleFile::FindInRoot(std::string_view name) const
{
    if (FEntries.empty()) return -1;
    // The root's children form a tree through Left and Right; walked with a stack and a visit mark.
    std::vector<uint32_t> stack{FEntries[0].Child};
    std::vector<bool> seen(FEntries.size(), false);
    while (!stack.empty()) {
        const uint32_t i = stack.back();
        stack.pop_back();
        // The range test also drops OLE_NO_STREAM, the mark for an absent sibling.
        if (i >= FEntries.size() || seen[i]) continue;
        seen[i] = true;
        if (EqualNoCase(FEntries[i].Name, name)) return static_cast<int>(i);
        stack.push_back(FEntries[i].Left);
        stack.push_back(FEntries[i].Right);
    }
    return -1;
}

TOleStatus TOleFile::ReadStream(int entry, std::vector<uint8_t>& out, uint64_t maxSize) const
{
    out.clear();
    if (entry < 0 || static_cast<size_t>(entry) >= FEntries.size() || FEntries[size_t(entry)].Type != OLE_TYPE_STREAM)
        return TOleStatus::NoStream;
    const TOleEntry& e = FEntries[size_t(entry)];
    const uint64_t size = std::min(e.Size, maxSize);
    // An empty stream is done before its start sector is looked at.
    if (size == 0) return TOleStatus::Ok;
    // The recorded size decides, not the capped one: with a cutoff of 4096, a 10000-byte stream
    // read with maxSize 100 still lies in big sectors.
    const bool mini = e.Size < FHeader.MiniStreamCutoff;
    return ReadChain(e.StartSector, size, mini, out);
}

TOleStatus TOleFile::ReadStream(std::string_view rootName, std::vector<uint8_t>& out, uint64_t maxSize) const
{
    // A name that is not found arrives as -1, which the other overload answers with NoStream.
    return ReadStream(FindInRoot(rootName), out, maxSize);
}
