// The FAT volume: the layout from the boot sector (or its backup), the
// allocation table loaded from whichever copy reads soundly, chains, the free
// size and the label.
#include <algorithm>
#include <cstring>

#include "engine/drives/e_uDrives.h"
#include "engine/e_uGeneral.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/sectors/e_uSourceExtent.h"
#include "engine/fat/e_uFAT.h"
#include "foundation/uFunctions.h"
#include "foundation/uMessageLoop.h"

TFAT FAT;

TFATInfo& FATInfoOf(const TDriveInfo& drive) { return FAT.Volumes.For(drive); }

namespace {

// Largest cluster the format allows: 64 KiB (sectors up to 4096 bytes).
constexpr int64_t kMaxClusterBytes = 64 * 1024;
constexpr int64_t kMaxClusters = 0x0FFFFFF5;
// Sectors of a FAT copy read at once; a multiple of 3 keeps FAT12 entries whole.
constexpr int64_t kTableChunkSectors = 768;

int32_t EntryBits(TFileSystem fs) { return fs == fsFAT12 ? 12 : fs == fsFAT16 ? 16 : 32; }

uint32_t DecodeEntry(std::span<const uint8_t> bytes, int32_t bits, int64_t i) { return FATTableEntryAt(bytes, bits, i); }

// Reads `count` sectors; ok[k] tells whether sector k could be read.
void ReadWithMap(PDriveInfo drive, int64_t absolute, int64_t count, int64_t bps, uint8_t* out, std::vector<bool>& ok)
{
    ok.assign(static_cast<size_t>(count), true);
    if (ReadSectors(drive, absolute, count, out) >= count * bps) return;
    for (int64_t k = 0; k < count; ++k) ok[k] = ReadSectors(drive, absolute + k, 1, out + k * bps) == bps;
}

// Sectors past the reserved ones the boot sector names that are searched for the table.
constexpr int64_t kTableSearchSectors = 64;
// Table copies looked for where a damaged count puts them.
constexpr int64_t kMaxFATCopies = 8;
// A second copy looked for when the table size does not put it: sectors read at once, and at most.
constexpr int64_t kCopySearchWindow = 256;
constexpr int64_t kMaxCopySearch = int64_t(1) << 21;

// Whether a copy of the table starts at the volume's sector: entry 0 holds the
// media byte and ones, entry 1 begins with ones.
bool TableStartsAt(PDriveInfo drive, int64_t sector, uint8_t media)
{
    std::vector<uint8_t> buf(size_t(std::max<int64_t>(DriveSectorSize(*drive), 512)));
    if (ReadSectors(drive, drive->FirstSector + sector, 1, buf.data()) < 3) return false;
    return buf[0] == media && buf[1] == 0xFF && buf[2] == 0xFF;
}

// Where the second table copy starts: the first sector after `first`, up to
// `last`, that holds the same bytes as the first copy's first sector; -1 when
// none does. Read in windows.
int64_t SecondCopyAt(PDriveInfo drive, int64_t first, int64_t last)
{
    const int64_t bps = DriveSectorSize(*drive);
    std::vector<uint8_t> head(static_cast<size_t>(bps)), window(static_cast<size_t>(kCopySearchWindow * bps));
    if (bps <= 0 || ReadSectors(drive, drive->FirstSector + first, 1, head.data()) < bps) return -1;
    for (int64_t at = first + 1; at <= last && IsAnalysing; at += kCopySearchWindow) {
        const int64_t count = std::min(kCopySearchWindow, last - at + 1);
        const int64_t got = ReadSectors(drive, drive->FirstSector + at, count, window.data());
        for (int64_t k = 0; (k + 1) * bps <= got; ++k)
            if (std::memcmp(window.data() + k * bps, head.data(), size_t(bps)) == 0) return at + k;
        ProcessMessages();
    }
    return -1;
}

}  // namespace

uint32_t TFAT::BadMark(TFileSystem fs)
{
    return fs == fsFAT12 ? 0xFF7 : fs == fsFAT16 ? 0xFFF7 : 0x0FFFFFF7;
}

bool TFAT::GetDriveInfo(PDriveInfo drive, bool fillTable)
{
    if (!drive) return false;
    if (ParseBootSector(drive, fillTable, drive->FirstSector)) {
        FATInfoOf(*drive).Damage.BootFromBackup = false;
        return true;
    }
    if (ParseBootSector(drive, fillTable, drive->FirstSector + FAT_BACKUP_BOOT_SECTOR)) {
        FATInfoOf(*drive).Damage.BootFromBackup = true;
        return true;
    }
    return false;
}

bool TFAT::ParseBootSector(PDriveInfo drive, bool fillTable, int64_t sector)
{
    const int64_t readSize = DriveSectorSize(*drive);
    std::vector<uint8_t> buf(static_cast<size_t>(std::max<int64_t>(readSize, 512)));
    if (ReadSectors(drive, sector, 1, buf.data()) < 512) return false;
    if (!IsPartition(buf, 0)) return false;
    TFATBootSector boot;
    if (!DecodeFATBootSector(buf, 0, boot)) return false;
    if (boot.BytesPerSector < 512 || boot.BytesPerSector > 4096) return false;
    if (boot.SectorsPerCluster <= 0 || boot.SectorsPerCluster > 128 ||
        boot.SectorsPerCluster * boot.BytesPerSector > kMaxClusterBytes)
        return false;
    if (boot.ReservedSectors < 1) return false;
    TFileSystem fs = GetFileSystem(buf, 0);
    if (fs == fsUnknown) return false;

    TFATInfo& info = FATInfoOf(*drive);
    info.Damage.FAT16SizeOnFAT32 = fs == fsFAT32 && boot.SectorsPerFAT16 != 0;
    // Values the user set (or an earlier run found) stay.
    if (drive->BytesPerSector <= 0) {
        drive->BytesPerSector = static_cast<int32_t>(boot.BytesPerSector);
        drive->Details().DefaultBytesPerSector = boot.BytesPerSector;
    }
    // The layout is kept in the drive's sectors: a volume of 1024-byte
    // sectors in an image read by 512 counts twice as many.
    if (drive->BytesPerSector <= 0 || boot.BytesPerSector % drive->BytesPerSector != 0) return false;
    const int64_t scale = boot.BytesPerSector / drive->BytesPerSector;
    boot.ReservedSectors *= scale;
    boot.SectorsPerCluster *= scale;
    boot.RootEntries = std::min<int64_t>(boot.RootEntries, 65535);
    const int64_t total = (boot.TotalSectors16 != 0 ? boot.TotalSectors16 : boot.TotalSectors32) * scale;
    const int64_t sectorsPerFat = (fs == fsFAT32 ? boot.SectorsPerFAT32 : boot.SectorsPerFAT16) * scale;
    if (sectorsPerFat <= 0 || total <= 0) return false;
    if (info.SectorsPerCluster <= 0) {
        info.SectorsPerCluster = static_cast<int32_t>(boot.SectorsPerCluster);
        drive->Details().DefaultSectorsPerCluster = boot.SectorsPerCluster;
    }
    if (drive->SectorsCount <= 0) {
        drive->SectorsCount = total;
        drive->Details().DefaultSectorsCount = total;
    }
    if (drive->FileSystem != fsFAT12 && drive->FileSystem != fsFAT16 && drive->FileSystem != fsFAT32) {
        drive->FileSystem = fs;
        drive->DefaultSystem = fs;
    }
    fs = drive->FileSystem;
    const int64_t spc = info.SectorsPerCluster;
    const int64_t bps = drive->BytesPerSector;
    info.FATFirstSector = boot.ReservedSectors;
    info.FATCount = boot.FATCount == 2 ? 2 : 1;
    info.FATSize = sectorsPerFat;
    info.Damage.TableFoundAt = -1;
    // A table that does not start where the reserved sectors end is looked for after the boot sector.
    if (!TableStartsAt(drive, info.FATFirstSector, boot.Media)) {
        const int64_t last = std::min<int64_t>(info.FATFirstSector + kTableSearchSectors, total - 1);
        for (int64_t at = scale; at <= last; ++at) {
            if (at == info.FATFirstSector || !TableStartsAt(drive, at, boot.Media)) continue;
            if (info.FATCount >= 2 && !TableStartsAt(drive, at + info.FATSize, boot.Media)) continue;
            info.FATFirstSector = at;
            info.Damage.TableFoundAt = at;
            break;
        }
    }
    // A table size that does not put the second copy where it starts is
    // damage: the second copy, the first copy's first sector again, tells it.
    info.Damage.StatedFATSize = -1;
    if (boot.FATCount == 2 && TableStartsAt(drive, info.FATFirstSector, boot.Media) &&
        !TableStartsAt(drive, info.FATFirstSector + info.FATSize, boot.Media)) {
        const int64_t last = info.FATFirstSector + std::min((total - info.FATFirstSector) / 2, kMaxCopySearch);
        const int64_t second = SecondCopyAt(drive, info.FATFirstSector, last);
        if (second > info.FATFirstSector) {
            info.Damage.StatedFATSize = info.FATSize;
            info.FATSize = second - info.FATFirstSector;
        }
    }
    // A copy count of 0 or past 2 that the table copies do not bear out is
    // damage (a bit of 2 flipped): the copies found where the count puts
    // them are the count.
    info.Damage.StatedFATCount = -1;
    int64_t copies = boot.FATCount;
    if (copies == 0 || copies > 2) {
        int64_t found = 0;
        while (found < std::max<int64_t>(copies, 2) && found < kMaxFATCopies &&
               TableStartsAt(drive, info.FATFirstSector + found * info.FATSize, boot.Media))
            ++found;
        if (found >= 1 && found != copies) {
            info.Damage.StatedFATCount = copies;
            copies = found;
        }
    }
    if (copies < 1) return false;
    info.FATCount = copies == 2 ? 2 : 1;
    info.ActiveTable = boot.ActiveTable() >= 0 && boot.ActiveTable() < copies ? int32_t(boot.ActiveTable()) : -1;
    if (fs == fsFAT32) {
        info.RootDirMaxFiles = 0;
        info.DataFirstSector = info.FATFirstSector + info.FATSize * copies;
        info.RootDirFirstCluster = boot.RootCluster;
        info.RootDirFirstSector = info.DataFirstSector + (boot.RootCluster - 2) * spc;
    } else {
        info.RootDirFirstCluster = 0;
        info.RootDirMaxFiles = boot.RootEntries;
        info.RootDirFirstSector = info.FATFirstSector + info.FATSize * copies;
        info.DataFirstSector = info.RootDirFirstSector + (boot.RootEntries * FAT_ENTRY_SIZE + bps - 1) / bps;
    }
    if (info.DataFirstSector >= total) return false;
    // Clusters of the data area, and no more than one FAT copy can name.
    const int64_t byArea = (total - info.DataFirstSector) / spc;
    const int64_t byTable = info.FATSize * bps * 8 / EntryBits(fs) - 2;
    info.ClusterCount = std::clamp<int64_t>(std::min(byArea, byTable), 0, kMaxClusters);
    if (info.ClusterCount <= 0) return false;
    if (fs == fsFAT32 && (boot.RootCluster < 2 || boot.RootCluster > info.ClusterCount + 1)) return false;

    if (drive->VolumeName.empty()) {
        // A label entry in the root wins over the boot sector's field.
        std::vector<uint8_t> root(static_cast<size_t>(bps));
        if (ReadSectors(drive, drive->FirstSector + info.RootDirFirstSector, 1, root.data()) == bps) {
            for (int64_t at = 0; at + FAT_ENTRY_SIZE <= bps; at += FAT_ENTRY_SIZE) {
                TFATDirEntry e;
                if (!DecodeFATDirEntry(root, at, e) || e.IsEnd) break;
                if (e.IsLongNamePart() || e.IsDeleted() || !(e.Attributes & FAT_ATTR_LABEL)) continue;
                drive->VolumeName = DecodeBufferText(teOEM, e.Name, 0, FAT_SHORT_NAME_SIZE);
                break;
            }
        }
        if (drive->VolumeName.empty() && UpperCaseAscii(boot.Label) != "NO NAME") drive->VolumeName = boot.Label;
    }
    if (fillTable && info.FATTable.empty()) FillTable(drive);
    if (drive->aFreeSize < 0) drive->aFreeSize = GetFreeSizeFromTable(*drive);
    return true;
}

void TFAT::FillTable(PDriveInfo drive)
{
    TFATInfo& info = FATInfoOf(*drive);
    info.FATTable.clear();
    info.OtherTable.clear();
    info.OtherCopyChains.clear();
    info.BrokenChains.clear();
    info.TableChoice.clear();
    info.Damage.TableMissing = true;
    info.Damage.TableSectorsRepaired = 0;
    info.Damage.TableSectorsDiffering = 0;
    const TFileSystem fs = drive->FileSystem;
    const int32_t bits = EntryBits(fs);
    const int64_t bps = DriveSectorSize(*drive);
    const int64_t entries = info.ClusterCount + 2;
    const int64_t neededBytes = (entries * bits + 7) / 8;
    int64_t sectors = std::min(info.FATSize, (neededBytes + bps - 1) / bps);
    // A copy is never read past the drive's end, nor past what its source
    // holds: a size the boot sector or the table makes up allocates nothing.
    if (drive->SectorsCount > 0) sectors = std::min(sectors, std::max<int64_t>(0, drive->SectorsCount - info.FATFirstSector));
    if (sectors > 0) {
        const int64_t held = SectorsInSource(drive, info.FATFirstSector + sectors);
        sectors = std::min(sectors, std::max<int64_t>(0, held - info.FATFirstSector));
    }
    if (sectors <= 0) return;

    // Entries whose bytes lie within the sectors read; each chunk's are decoded
    // from it as it comes, in order.
    const int64_t capacity = std::min(entries, sectors * bps * 8 / bits);
    std::vector<uint32_t> table;
    table.reserve(static_cast<size_t>(capacity));
    int64_t coveredSectors = 0;  // up to the last sector read from either copy
    bool marked = false;         // entry 0 or 1 holds the media byte or the marks mkfs writes
    std::vector<uint8_t> first(static_cast<size_t>(kTableChunkSectors * bps)), second(first.size());
    // The sectors not taken where the copies differ (else the taken ones), for OtherTable.
    std::vector<uint8_t> other(first.size());
    std::vector<uint32_t> otherTable;
    std::vector<uint8_t> choice;
    bool differ = false;
    // A FAT32 volume that keeps one copy up to date (mirroring off) is read from that copy alone.
    const int64_t firstCopy = std::max<int64_t>(info.ActiveTable, 0) * info.FATSize;
    std::vector<bool> okFirst, okSecond, known(static_cast<size_t>(kTableChunkSectors));
    const uint32_t bad = BadMark(fs);
    // Whether an entry's value can be there at all, and whether it is in use.
    const auto score = [&](std::span<const uint8_t> chunk, int64_t chunkSector, int64_t k, int64_t& implausible,
                           int64_t& used) {
        implausible = used = 0;
        const int64_t from = ((chunkSector + k) * bps * 8 + bits - 1) / bits;
        const int64_t to = std::min(entries, ((chunkSector + k + 1) * bps * 8 + bits - 1) / bits);
        for (int64_t i = std::max<int64_t>(from, 2); i < to; ++i) {
            const uint32_t v = DecodeEntry(chunk, bits, i - chunkSector * bps * 8 / bits);
            if (v != 0) ++used;
            if (v != 0 && v < bad && (v < 2 || v > static_cast<uint64_t>(info.ClusterCount + 1))) ++implausible;
        }
    };
    for (int64_t done = 0; done < sectors; done += kTableChunkSectors) {
        const int64_t count = std::min(kTableChunkSectors, sectors - done);
        const int64_t at = drive->FirstSector + info.FATFirstSector + firstCopy + done;
        ReadWithMap(drive, at, count, bps, first.data(), okFirst);
        const bool haveSecond = info.FATCount >= 2 && info.ActiveTable < 0;
        if (haveSecond) ReadWithMap(drive, at + info.FATSize, count, bps, second.data(), okSecond);
        for (int64_t k = 0; k < count; ++k) {
            uint8_t* a = first.data() + k * bps;
            const uint8_t* b = second.data() + k * bps;
            const bool okA = okFirst[k];
            const bool okB = haveSecond && okSecond[k];
            const uint8_t* chosen = nullptr;
            if (okA && (!okB || std::memcmp(a, b, static_cast<size_t>(bps)) == 0)) {
                chosen = a;
            } else if (okB && !okA) {
                chosen = b;
            } else if (okA && okB) {
                // The copies differ: the one without impossible values, else the
                // one that keeps more clusters in use (a free entry is never invented).
                int64_t badA, usedA, badB, usedB;
                score(std::span(first.data(), static_cast<size_t>(count * bps)), done, k, badA, usedA);
                score(std::span(second.data(), static_cast<size_t>(count * bps)), done, k, badB, usedB);
                chosen = (badB < badA || (badB == badA && usedB > usedA)) ? b : a;
            }
            known[size_t(k)] = chosen != nullptr;
            if (!chosen) {
                info.Damage.UnreadableSectors += haveSecond ? 2 : 1;
                continue;
            }
            coveredSectors = done + k + 1;
            uint8_t* o = other.data() + k * bps;
            const bool bothDiffer = okA && okB && std::memcmp(a, b, static_cast<size_t>(bps)) != 0;
            differ = differ || bothDiffer;
            if (bothDiffer) {
                choice.resize(size_t(sectors), 0);
                choice[size_t(done + k)] = chosen == b ? TABLE_SECOND_TAKEN : TABLE_FIRST_TAKEN;
                ++info.Damage.TableSectorsDiffering;
            }
            std::memcpy(o, bothDiffer && chosen == a ? b : a, static_cast<size_t>(bps));
            if (chosen == b) {
                ++info.Damage.TableSectorsRepaired;
                std::memcpy(a, b, static_cast<size_t>(bps));
            }
        }
        // The chunk now holds the chosen sectors; a chunk's sectors keep FAT12 entries whole.
        const std::span<const uint8_t> chunk(first.data(), static_cast<size_t>(count * bps));
        const int64_t base = done * bps * 8 / bits;
        const int64_t end = std::min(capacity, (done + count) * bps * 8 / bits);
        const bool whole = std::find(known.begin(), known.begin() + count, false) == known.begin() + count;
        const std::span<const uint8_t> otherChunk(other.data(), chunk.size());
        const int64_t from = static_cast<int64_t>(table.size());
        table.resize(static_cast<size_t>(std::max(from, end)));
        otherTable.resize(table.size());
        for (int64_t i = from; i < end; ++i) {
            uint32_t& entry = table[size_t(i)];
            uint32_t& otherEntry = otherTable[size_t(i)];
            if (i < 2) {
                if (whole || known[size_t((i * bits / 8) / bps - done)])
                    marked = marked || DecodeEntry(chunk, bits, i - base) != 0;
                entry = otherEntry = 0;
                continue;
            }
            if (!whole) {
                const int64_t s1 = (i * bits / 8) / bps - done, s2 = ((i * bits + bits - 1) / 8) / bps - done;
                if (!known[size_t(s1)] || !known[size_t(s2)]) {
                    entry = otherEntry = FAT_ENTRY_UNKNOWN;
                    continue;
                }
            }
            entry = DecodeEntry(chunk, bits, i - base);
            otherEntry = DecodeEntry(otherChunk, bits, i - base);
        }
        ProcessMessages();
    }
    // Entries past the last sector read stay unknown: the table holds only those the sectors cover.
    if (coveredSectors == 0) return;
    table.resize(static_cast<size_t>(std::min(entries, coveredSectors * bps * 8 / bits)));
    // A table of zeros only (not even the media byte of entry 0) was wiped:
    // it says nothing of which clusters are free. With the media byte it is
    // the table of an empty volume.
    if (!marked && std::all_of(table.begin(), table.end(), [](uint32_t e) { return e == 0; })) return;
    info.FATTable = std::move(table);
    info.Damage.TableMissing = false;
    if (differ) {
        otherTable.resize(info.FATTable.size());
        info.OtherTable = std::move(otherTable);
        info.TableChoice = std::move(choice);
    }
}

TFATChainFault CheckFATChain(const std::vector<uint32_t>& table, uint32_t first, int64_t clusters, int64_t clusterCount,
                             uint32_t bad, std::vector<bool>& seen, int64_t& good)
{
    good = 0;
    TFATChainFault fault = TFATChainFault::None;
    const auto valid = [&](int64_t c) { return c >= 2 && c <= clusterCount + 1 && c < int64_t(table.size()); };
    if (seen.size() < table.size()) seen.assign(table.size(), false);
    uint32_t c = first;
    for (int64_t i = 0; i < clusters; ++i) {
        if (!valid(c)) {
            fault = TFATChainFault::Short;
            break;
        }
        if (seen[c]) {
            fault = TFATChainFault::Loop;
            break;
        }
        seen[c] = true;
        const uint32_t v = table[c];
        if (v == FAT_ENTRY_UNKNOWN) {
            // The table cannot tell: not the chain's fault.
            good = clusters;
            break;
        }
        if (v == 0) {
            // A cluster the table calls free: no proof it is the file's.
            fault = TFATChainFault::Free;
            break;
        }
        good = i + 1;
        if (v >= bad) {
            if (i + 1 < clusters) fault = TFATChainFault::Short;
            break;
        }
        if (i + 1 == clusters) {
            fault = TFATChainFault::Long;
            break;
        }
        c = v;
    }
    // The marks are cleared along the same steps.
    c = first;
    for (int64_t i = 0; i < clusters && valid(c) && seen[c]; ++i) {
        seen[c] = false;
        const uint32_t v = table[c];
        if (v == 0 || v == FAT_ENTRY_UNKNOWN || v >= bad) break;
        c = v;
    }
    return fault;
}

uint32_t TFAT::OtherCopyNext(const TDriveInfo& drive, uint32_t cluster)
{
    const TFATInfo* info = FAT.Volumes.Find(drive);
    if (!info || cluster < 2 || cluster >= info->OtherTable.size()) return 0;
    const uint32_t v = info->OtherTable[cluster];
    if (v == FAT_ENTRY_UNKNOWN || v < 2 || v >= BadMark(drive.FileSystem) || v > info->ClusterCount + 1) return 0;
    return v;
}

uint32_t TFAT::TableEntry(const TDriveInfo& drive, uint32_t cluster)
{
    const TFATInfo* info = FAT.Volumes.Find(drive);
    if (!info || cluster < 2 || cluster >= info->FATTable.size()) return FAT_ENTRY_UNKNOWN;
    return info->FATTable[cluster];
}

uint32_t TFAT::GetNextCluster(const TDriveInfo& drive, uint32_t cluster)
{
    const uint32_t v = TableEntry(drive, cluster);
    if (v == FAT_ENTRY_UNKNOWN || v < 2 || v >= BadMark(drive.FileSystem)) return 0;
    const TFATInfo* info = FAT.Volumes.Find(drive);
    if (!info || v > info->ClusterCount + 1) return 0;
    return v;
}

bool TFAT::IsClusterFreeOrBad(const TDriveInfo& drive, uint32_t cluster)
{
    const uint32_t v = TableEntry(drive, cluster);
    return v == 0 || v == BadMark(drive.FileSystem);
}

int64_t TFAT::GetFreeSizeFromTable(const TDriveInfo& drive)
{
    // A mounted volume: the operating system knows what is free.
    int64_t mounted = 0;
    if (TDrives::GetFreeSize(drive.DriveLetter, mounted)) return mounted;
    const TFATInfo* info = FAT.Volumes.Find(drive);
    if (!info || info->FATTable.size() < 3 || info->SectorsPerCluster <= 0 || drive.BytesPerSector <= 0) return -1;
    int64_t free = 0;
    for (size_t i = 2; i < info->FATTable.size(); ++i) free += info->FATTable[i] == 0;
    return free * info->SectorsPerCluster * drive.BytesPerSector;
}

TOverwriteState TFAT::OverwriteStateOf(const TDriveInfo& drive, int64_t firstCluster, int64_t size)
{
    const TFATInfo* info = FAT.Volumes.Find(drive);
    if (!info || info->FATTable.empty() || size <= 0 || info->SectorsPerCluster <= 0 || drive.BytesPerSector <= 0)
        return owNone;
    if (firstCluster < 2 || firstCluster > info->ClusterCount + 1) return owNone;
    const int64_t clusterBytes = int64_t(info->SectorsPerCluster) * drive.BytesPerSector;
    const int64_t end = std::min({firstCluster + (size + clusterBytes - 1) / clusterBytes, info->ClusterCount + 2,
                                  int64_t(info->FATTable.size())});
    int64_t used = 0;
    for (int64_t c = firstCluster; c < end; ++c) used += info->FATTable[size_t(c)] != 0;
    if (used == 0) return owNone;
    return used >= end - firstCluster ? owWhole : owPartly;
}
