// Hikvision disk layout: the master sector (or its copy), the index areas
// and their entries, the free size.
#include <algorithm>
#include <cctype>
#include <climits>
#include <set>

#include "engine/e_uGeneral.h"
#include "engine/sectors/e_uReadSectors.h"
#include "engine/hikvision/e_uHikvisionFS.h"
#include "engine/hikvision/layout.h"
#include "engine/unixfs/e_uUnixReader.h"
#include "foundation/uFunctions.h"
#include "foundation/uMessageLoop.h"

// Reads a recorder disk's layout and its index. The master sector decoder checks the signature and
// the layout values, and GetDriveInfo stores the result in the per-drive state that
// HikvisionInfoOf hands out. WalkIndex and GetFreeSize take the layout from that state, so it has
// to be filled before they are called. Index blocks pass from WalkIndex through
// ReadHikvisionIndexBlock to the caller's visitor, which is how the free size learns which data
// blocks are in use.
THikvisionFS HikvisionFS;

THikvisionInfo& HikvisionInfoOf(const TDriveInfo& drive) { return HikvisionFS.Volumes.For(drive); }

namespace {
constexpr int64_t kMasterSectorBytes = 512;
// 82 entries end at 96 + 82 * 48 = 4032, inside a 4096-byte index block.
constexpr int64_t kMaxEntries = 82;
// 256 blocks of 4096 bytes make reads of 1 MiB at most.
constexpr int64_t kIndexChunkBlocks = 256;
constexpr int64_t kMaxDataBlocks = int64_t(1) << 24;

bool HasIndexSignature(std::span<const uint8_t> block)
{
    static const char kSignature[] = "HIKBTREE";
    return block.size() >= 24 && std::equal(kSignature, kSignature + 8, block.begin() + 16);
}
}  // namespace

bool DecodeHikvisionMasterSector(std::span<const uint8_t> buf, int64_t p, THikvisionInfo& info)
{
    // This check also covers the signature bytes read directly below, which end 48 bytes after p.
    if (p < 0 || p + HIKVISION_MASTER_FIELDS_SIZE > static_cast<int64_t>(buf.size())) return false;
    // Most sectors fail here: the signature's first letter, after any blanks.
    const int64_t signatureEnd = p + HIKVISION_SIGNATURE_AT + HIKVISION_SIGNATURE_SIZE;
    int64_t lead = p + HIKVISION_SIGNATURE_AT;
    while (lead < signatureEnd && std::isspace(buf[lead])) ++lead;
    if (lead == signatureEnd || std::toupper(buf[lead]) != 'H') return false;
    THikvisionMasterSector master;
    if (!DecodeHikvisionMasterFields(buf, p, master)) return false;
    std::string signature;
    for (const char c : master.Signature) signature += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    while (!signature.empty() && std::isspace(static_cast<unsigned char>(signature.back()))) signature.pop_back();
    while (!signature.empty() && std::isspace(static_cast<unsigned char>(signature.front()))) signature.erase(0, 1);
    // Case and surrounding blanks were removed above, so only the text itself has to match.
    if (signature != "HIKVISION@HANGZHOU") return false;
    THikvisionInfo parsed;
    // parsed starts fresh and replaces info whole, so this flag must be carried over; without it
    // the next GetDriveInfo would read the main master sector instead of the copy.
    parsed.MasterSectorCopy = info.MasterSectorCopy;
    parsed.DiskSize = master.DiskSize;
    parsed.SystemLogsOffset = master.SystemLogsOffset;
    parsed.SystemLogsSize = master.SystemLogsSize;
    parsed.DataAreaOffset = master.DataAreaOffset;
    parsed.DataBlockSize = master.DataBlockSize;
    parsed.DataBlockCount = master.DataBlockCount;
    parsed.HikBtree1Offset = master.HikBtree1Offset;
    parsed.HikBtree1Size = master.HikBtree1Size;
    parsed.HikBtree2Offset = master.HikBtree2Offset;
    parsed.HikBtree2Size = master.HikBtree2Size;
    const bool index1 = parsed.HikBtree1Offset > 0 && parsed.HikBtree1Size != 0;
    const bool index2 = parsed.HikBtree2Offset > 0 && parsed.HikBtree2Size != 0;
    // One usable index area is enough, because WalkIndex falls back from the first to the second.
    if (parsed.SystemLogsOffset <= 0 || parsed.SystemLogsSize <= 0 || parsed.DataAreaOffset <= 0 ||
        parsed.DataBlockSize <= 0 || parsed.DataBlockCount == 0 || !(index1 || index2))
        return false;
    // Blocks of at least a sector, and byte offsets that stay representable.
    if (parsed.DataBlockSize < 512 || parsed.DataBlockSize > (INT64_MAX - parsed.DataAreaOffset) / parsed.DataBlockCount ||
        parsed.SystemLogsOffset > INT64_MAX - parsed.SystemLogsSize - kMasterSectorBytes)
        return false;
    // info is written only after every check has passed; a failed decode leaves the caller's
    // layout as it was.
    info = parsed;
    return true;
}

// The copy's master sector lies 512 bytes past this offset, as the main one lies 512 bytes into
// the disk; callers add that themselves.
int64_t HikvisionMasterSectorCopyOffset(const THikvisionInfo& info) { return info.SystemLogsOffset + info.SystemLogsSize; }

int64_t HikvisionDataBlocks(const THikvisionInfo& info)
{
    if (info.DataBlockSize <= 0) return 0;
    // The data area ends where the first index area after it begins; with none, after the stated blocks.
    int64_t end = -1;
    for (const int64_t area : {info.HikBtree1Offset, info.HikBtree2Offset})
        if (area > info.DataAreaOffset) end = end < 0 ? area : std::min(end, area);
    if (end < 0) end = info.DataAreaOffset + info.DataBlockSize * info.DataBlockCount;
    // A partial block at the end is dropped. With the data area at 1 GiB, 1 GiB blocks and the
    // index at 11 GiB this gives 10 blocks; a stated disk size of 8 GiB then lowers it to 7.
    int64_t blocks = (end - info.DataAreaOffset) / info.DataBlockSize;
    if (info.DiskSize > info.DataAreaOffset) blocks = std::min(blocks, (info.DiskSize - info.DataAreaOffset) / info.DataBlockSize);
    return std::clamp<int64_t>(blocks, 0, kMaxDataBlocks);
}

std::string HikvisionFileName(const THikvisionInfo& info, int64_t offset)
{
    // With the stated blocks ending at byte 12000 the width is 5, so offset 512 becomes
    // "00512.mov". Equal widths make the names sort in disk order.
    const size_t width = std::to_string(info.DataAreaOffset + info.DataBlockSize * info.DataBlockCount).size();
    std::string digits = std::to_string(offset);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return digits + ".mov";
}

void ReadHikvisionIndexBlock(std::span<const uint8_t> block, const THikvisionInfo& info,
                             std::vector<THikvisionEntry>& entries)
{
    THikvisionIndexHeader header;
    if (!DecodeHikvisionIndexHeader(block, header)) return;
    const int64_t count = header.EntryCount;
    // The area's header block also ends here: its signature occupies the bytes of the count, and
    // "HIKB" read as a number is far above 82. It therefore yields no entries.
    if (count < 1 || count > kMaxEntries) return;
    const int64_t last = info.DataAreaOffset + info.DataBlockSize * info.DataBlockCount;
    for (int64_t i = 0; i < count; ++i) {
        THikvisionIndexEntry raw;
        if (!DecodeHikvisionIndexEntry(block, HIKVISION_INDEX_ENTRIES_AT + HIKVISION_INDEX_ENTRY_SIZE * i, raw)) break;
        // Used entries may follow an unused one, so the loop goes on.
        if (raw.Unused) continue;
        THikvisionEntry e;
        e.CameraChannel = raw.Channel;
        e.DataOffset = raw.DataOffset;
        if (e.DataOffset < info.DataAreaOffset || e.DataOffset > last) continue;
        // Widened to 64 bits without a sign, so 0xFFFFFFFF compares as 4294967295 and not as -1.
        const int64_t seconds = raw.StartTime;
        e.Time = seconds == 0 || seconds == 0x7FFFFFFF || seconds == 0xFFFFFFFF ? 0 : UnixTimeToDateTime(seconds);
        entries.push_back(e);
    }
}

bool THikvisionFS::IsPartition(std::span<const uint8_t> buf, int64_t p)
{
    THikvisionInfo scratch;
    return DecodeHikvisionMasterSector(buf, p, scratch);
}

bool THikvisionFS::GetDriveInfo(PDriveInfo drive)
{
    if (!drive) return false;
    THikvisionInfo& info = HikvisionInfoOf(*drive);
    if (drive->BytesPerSector <= 0) {
        drive->BytesPerSector = DriveSectorSize(*drive);
        drive->Details().DefaultBytesPerSector = drive->BytesPerSector;
    }
    const TBlockGeometry g = BlockGeometryOf(*drive, 1);
    if (!g.Valid()) return false;
    // Such a layout must not reach the read below, as its master sector and copy are both lost.
    if (info.LayoutFromIndex) {
        // Nothing to read: the layout came from the index.
        if (info.DataBlockSize <= 0) return false;
        info.SectorsPerBlock = info.DataBlockSize / drive->BytesPerSector;
        if (drive->aFreeSize < 0) drive->aFreeSize = GetFreeSize(drive);
        return true;
    }
    // The main master sector is at byte 512. For the copy, info must already hold the log offsets:
    // logs at 10240 with a size of 4096 put it at 10240 + 4096 + 512 = 14848.
    const int64_t at = (info.MasterSectorCopy ? HikvisionMasterSectorCopyOffset(info) : 0) + kMasterSectorBytes;
    std::vector<uint8_t> buf(kMasterSectorBytes);
    if (ReadVolumeBytes(drive, g, at, kMasterSectorBytes, buf.data()) > 0) return false;
    // Decoding into a copy passes MasterSectorCopy in and keeps the stored layout when the sector
    // is not valid.
    THikvisionInfo parsed = info;
    if (!DecodeHikvisionMasterSector(buf, 0, parsed)) return false;
    parsed.SectorsPerBlock = parsed.DataBlockSize / drive->BytesPerSector;
    info = parsed;
    if (drive->SectorsCount <= 0 && info.DiskSize > 0) {
        drive->SectorsCount = info.DiskSize / drive->BytesPerSector;
        drive->Details().DefaultSectorsCount = drive->SectorsCount;
    }
    // Comes after info and SectorsCount are set, since GetFreeSize uses both. A negative value
    // means not known yet, so a result of -1 is tried again on the next call.
    if (drive->aFreeSize < 0) drive->aFreeSize = GetFreeSize(drive);
    return true;
}

bool THikvisionFS::WalkIndex(PDriveInfo drive, const std::function<bool(const std::vector<THikvisionEntry>&)>& visit)
{
    THikvisionInfo& info = HikvisionInfoOf(*drive);
    const TBlockGeometry g = BlockGeometryOf(*drive, 1);
    for (const auto& [offset, size] : {std::pair{info.HikBtree1Offset, info.HikBtree1Size},
                                       std::pair{info.HikBtree2Offset, info.HikBtree2Size}}) {
        if (offset <= 0 || size == 0) continue;
        // A stated size below one block still gets one block read, enough to test the signature.
        const int64_t blocks = std::max<int64_t>(1, size / kHikvisionIndexBlock);
        std::vector<uint8_t> chunk;
        bool index = false;
        for (int64_t first = 0; first < blocks; first += kIndexChunkBlocks) {
            const int64_t count = std::min(kIndexChunkBlocks, blocks - first);
            chunk.assign(static_cast<size_t>(count * kHikvisionIndexBlock), 0);
            if (ReadVolumeBytes(drive, g, offset + first * kHikvisionIndexBlock, count * kHikvisionIndexBlock,
                                chunk.data()) > 0) {
                ++info.UnreadableIndexBlocks;
                break;
            }
            // Only the area's first block carries the signature. The second area is tried only
            // while nothing has been visited, so a recording listed in both is not delivered
            // twice.
            if (first == 0 && !HasIndexSignature(chunk)) break;
            index = true;
            for (int64_t k = 0; k < count; ++k) {
                std::vector<THikvisionEntry> entries;
                ReadHikvisionIndexBlock(std::span<const uint8_t>(chunk).subspan(static_cast<size_t>(k * kHikvisionIndexBlock),
                                                                              static_cast<size_t>(kHikvisionIndexBlock)),
                                        info, entries);
                // A visitor that stops early still gets True: an index was found.
                if (!visit(entries)) return true;
            }
            ProcessMessages();
        }
        if (index) return true;
    }
    return false;
}

int64_t THikvisionFS::GetFreeSize(PDriveInfo drive)
{
    const THikvisionInfo& info = HikvisionInfoOf(*drive);
    const int64_t n = HikvisionDataBlocks(info);
    if (n <= 0 || drive->SectorsCount <= 0) return -1;
    // A set, so that entries pointing into the same block count once: with the data area at 1000
    // and blocks of 500, offsets 2000 and 2300 both give block 2.
    std::set<int64_t> used;
    WalkIndex(drive, [&](const std::vector<THikvisionEntry>& entries) {
        for (const THikvisionEntry& e : entries) used.insert((e.DataOffset - info.DataAreaOffset) / info.DataBlockSize);
        return true;
    });
    // Entries may name blocks beyond the n examined, hence the cap at 1.
    const double f = std::min(1.0, double(used.size()) / double(n));
    // The free share is applied to the whole volume, not just the data area: 1 of 4 blocks used on
    // 1000 sectors of 512 bytes gives 750 * 512 = 384000.
    return static_cast<int64_t>((1.0 - f) * double(drive->SectorsCount)) * drive->BytesPerSector;
}
