// Btrfs chunk tree and the mapping of logical byte ranges onto the stripes
// of their chunk: single, DUP and the mirrors read one copy (the next when
// one cannot be read), RAID0, RAID10, RAID5 and RAID6 place each stripe
// unit by the kernel's rotation. Stripes on other devices are read from the
// drive in the list that carries that device of the same file system.
#include <algorithm>
#include <cstring>

#include "engine/btrfs/e_uBtrfs.h"
#include "engine/drives/e_uDrives.h"
#include "engine/drives/e_uRaidLayouts.h"
#include "engine/sectors/e_uReadSectors.h"
#include "foundation/uMessageLoop.h"

namespace {
constexpr int kMaxTreeDepth = 8;

int32_t CopiesOf(const TBtrfsChunk& c)
{
    const int32_t n = static_cast<int32_t>(c.Stripes.size());
    switch (c.Profile) {
    case bpDup:
    case bpRaid1:
    case bpRaid1C3:
    case bpRaid1C4: return n;
    case bpRaid10: return std::max(c.SubStripes, 1);
    default: return 1;
    }
}

// The chunk that holds logical `at`, or nullptr.
const TBtrfsChunk* ChunkAt(const TBtrfsInfo& info, int64_t at)
{
    auto it = std::upper_bound(info.Chunks.begin(), info.Chunks.end(), at,
                               [](int64_t a, const TBtrfsChunk& c) { return a < c.AddressVirtual; });
    return it != info.Chunks.begin() && std::prev(it)->End() > at ? &*std::prev(it) : nullptr;
}
}  // namespace

int32_t TBtrfs::FindDeviceDrive(PDriveInfo drive, const TBtrfsStripe& stripe)
{
    const TBtrfsInfo& info = BtrfsInfoOf(*drive);
    if (info.DevItem.ID == stripe.DeviceID && (info.DevItem.UUID == stripe.DeviceUUID || IsZeroUUID(info.DevItem.UUID)))
        return -1;
    for (size_t n = 0; n < Drives.List.size(); ++n) {
        TDriveInfo& other = Drives.List[n];
        if (&other == drive || other.FileSystem != fsBtrfs) continue;
        // A member in the list whose superblock was not read yet, tried once.
        if (!Volumes.Find(other)) {
            Volumes.For(other);
            GetDriveInfo(&other);
        }
        const TBtrfsInfo* o = Volumes.Find(other);
        if (o && o->UUID == info.UUID && o->DevItem.ID == stripe.DeviceID && o->DevItem.UUID == stripe.DeviceUUID)
            return static_cast<int32_t>(n);
    }
    return -2;
}

std::vector<TBtrfsPhysical> TBtrfs::MapLogical(PDriveInfo drive, int64_t at, int64_t count, int32_t mirror)
{
    std::vector<TBtrfsPhysical> pieces;
    TBtrfsInfo& info = BtrfsInfoOf(*drive);
    const std::vector<TBtrfsChunk>& chunks = info.Chunks;
    if (at < 0 || count <= 0) return pieces;
    if (count > INT64_MAX - at) {
        // A range past the end of the address space maps nowhere.
        pieces.push_back({-1, 0, count, false});
        return pieces;
    }
    if (chunks.empty()) {
        pieces.push_back({-1, at, count, true});
        return pieces;
    }
    while (count > 0) {
        auto it = std::upper_bound(chunks.begin(), chunks.end(), at,
                                   [](int64_t a, const TBtrfsChunk& c) { return a < c.AddressVirtual; });
        if (it == chunks.begin() || std::prev(it)->End() <= at) {
            // Between chunks or beyond the last: nothing is there.
            const int64_t gap = it == chunks.end() ? count : std::min(count, it->AddressVirtual - at);
            pieces.push_back({-1, 0, gap, false});
            at += gap;
            count -= gap;
            continue;
        }
        const TBtrfsChunk& c = *std::prev(it);
        const int64_t off = at - c.AddressVirtual;
        const int64_t n = static_cast<int64_t>(c.Stripes.size());
        int64_t stripe = 0, physical = 0, length = c.End() - at;
        const int64_t sl = c.StripeLength;
        switch (c.Profile) {
        case bpRaid0:
        case bpRaid10:
        case bpRaid5:
        case bpRaid6: {
            const int64_t unit = off / sl, in = off % sl;
            length = sl - in;
            if (c.Profile == bpRaid0) {
                stripe = unit % n;
                physical = unit / n * sl + in;
            } else if (c.Profile == bpRaid10) {
                const int64_t factor = n / c.SubStripes;
                stripe = unit % factor * c.SubStripes + mirror % c.SubStripes;
                physical = unit / factor * sl + in;
            } else {
                const int64_t data = n - (c.Profile == bpRaid5 ? 1 : 2);
                const int64_t row = unit / data;
                stripe = (row + unit % data) % n;
                physical = row * sl + in;
            }
            break;
        }
        case bpSingle: physical = off; break;
        default:
            stripe = mirror % n;
            physical = off;
            break;
        }
        TBtrfsPhysical piece;
        piece.Count = std::min(count, length);
        const TBtrfsStripe& s = c.Stripes[static_cast<size_t>(stripe)];
        piece.DriveNumber = FindDeviceDrive(drive, s);
        piece.Mapped = piece.DriveNumber != -2;
        piece.Offset = s.Offset + physical;
        if (!piece.Mapped) piece.DriveNumber = -1;
        pieces.push_back(piece);
        at += piece.Count;
        count -= piece.Count;
    }
    return pieces;
}

bool TBtrfs::RebuildFromParity(PDriveInfo drive, const TBtrfsChunk& c, int64_t at, int64_t count, uint8_t* out,
                               int64_t incSectors)
{
    if ((c.Profile != bpRaid5 && c.Profile != bpRaid6) || c.StripeLength <= 0) return false;
    const int64_t n = static_cast<int64_t>(c.Stripes.size());
    const int64_t data = n - (c.Profile == bpRaid5 ? 1 : 2);
    const int64_t off = at - c.AddressVirtual, sl = c.StripeLength;
    const int64_t unit = off / sl, in = off % sl, row = unit / data, wanted = unit % data;
    if (in + count > sl) return false;
    std::memset(out, 0, static_cast<size_t>(count));
    std::vector<uint8_t> other(static_cast<size_t>(count));
    // The other data units of the row and its P parity: their XOR is the missing unit.
    for (int64_t j = 0; j <= data; ++j) {
        if (j == wanted) continue;
        const TBtrfsStripe& s = c.Stripes[static_cast<size_t>((row + j) % n)];
        const int32_t member = FindDeviceDrive(drive, s);
        if (member == -2) return false;
        PDriveInfo from = member < 0 ? drive : &Drives.List[static_cast<size_t>(member)];
        if (ReadVolumeBytes(from, BlockGeometryOf(*from, 1), s.Offset + row * sl + in, count, other.data(), incSectors) > 0)
            return false;
        for (int64_t k = 0; k < count; ++k) out[k] ^= other[static_cast<size_t>(k)];
    }
    return true;
}

bool TBtrfs::ReadLogical(PDriveInfo drive, int64_t at, int64_t count, uint8_t* out, int64_t incSectors,
                         TReadReport* report, int32_t mirror)
{
    if (!drive || count <= 0) return false;
    std::memset(out, 0, static_cast<size_t>(count));
    TBtrfsInfo& info = BtrfsInfoOf(*drive);
    bool whole = true;
    int64_t done = 0;
    for (const TBtrfsPhysical& first : MapLogical(drive, at, count)) {
        const TBtrfsChunk* chunk = ChunkAt(info, at + done);
        const int32_t copies = chunk ? CopiesOf(*chunk) : 1;
        bool read = false;
        TBtrfsPhysical piece = first;
        for (int32_t k = 0; k < copies && !read; ++k) {
            const int32_t copy = (std::max(mirror, 0) + k) % copies;
            if (copy > 0) {
                const auto again = MapLogical(drive, at + done, first.Count, copy);
                if (again.empty()) break;
                piece = again.front();
            } else if (k > 0) {
                piece = first;
            }
            if (!piece.Mapped) continue;
            PDriveInfo from = piece.DriveNumber < 0 ? drive : &Drives.List[static_cast<size_t>(piece.DriveNumber)];
            const TBlockGeometry g = BlockGeometryOf(*from, 1);
            read = ReadVolumeBytes(from, g, piece.Offset, piece.Count, out + done, incSectors) == 0;
        }
        // A member that is missing or unreadable: its unit rebuilt from the row's parity.
        if (!read && chunk) read = RebuildFromParity(drive, *chunk, at + done, first.Count, out + done, incSectors);
        if (!read) {
            whole = false;
            ++info.Damage.UnmappedReads;
            if (report) report->AddUnreadable(done, first.Count);
        }
        done += first.Count;
    }
    return whole;
}

TBtrfsStatus TBtrfs::ReadNode(PDriveInfo drive, int64_t address, int32_t expectedLevel, int32_t maxLevel,
                              std::span<uint8_t> node, TBtrfsNodeHeader& h, bool* fromCopy)
{
    if (fromCopy) *fromCopy = false;
    const TBtrfsInfo& info = BtrfsInfoOf(*drive);
    const TBtrfsChunk* chunk = ChunkAt(info, address);
    const int32_t copies = chunk ? CopiesOf(*chunk) : 1;
    const int64_t size = static_cast<int64_t>(node.size());
    TBtrfsStatus first = TBtrfsStatus::Ok;
    int32_t sound = -1;  // the first copy whose header holds, its checksum failing
    for (int32_t copy = 0; copy < copies; ++copy) {
        const bool read = ReadLogical(drive, address, size, node.data(), 0, nullptr, copy);
        const TBtrfsStatus status = CheckBtrfsNode(node, address, expectedLevel, maxLevel, h);
        if (status == TBtrfsStatus::Ok && (copies == 1 || !BtrfsChecksumFails(node, info.CsumType))) {
            if (fromCopy) *fromCopy = copy > 0;
            return status;
        }
        if (copy == 0) first = !read ? UnreadCause(drive, address, size) : status;
        if (status == TBtrfsStatus::Ok && sound < 0) sound = copy;
    }
    // No copy checks whole: one whose header holds, as it stands, else the first.
    const int32_t taken = std::max(sound, 0);
    if (copies > 1) ReadLogical(drive, address, size, node.data(), 0, nullptr, taken);
    if (sound < 0) return first;
    if (fromCopy) *fromCopy = sound > 0;
    return CheckBtrfsNode(node, address, expectedLevel, maxLevel, h);
}

int32_t TBtrfs::CopiesAt(PDriveInfo drive, int64_t at)
{
    const TBtrfsChunk* chunk = ChunkAt(BtrfsInfoOf(*drive), at);
    return chunk ? CopiesOf(*chunk) : 1;
}

TBtrfsStatus TBtrfs::UnreadCause(PDriveInfo drive, int64_t at, int64_t count)
{
    for (const TBtrfsPhysical& piece : MapLogical(drive, at, count))
        if (!piece.Mapped) return TBtrfsStatus::OutOfRange;
    return TBtrfsStatus::ReadFailed;
}

void TBtrfs::ReadChunkTree(PDriveInfo drive, int64_t logical, int32_t expectedLevel, int depth)
{
    TBtrfsInfo& info = BtrfsInfoOf(*drive);
    if (depth == 0) info.ChunksFilled = true;
    if (logical <= 0 || depth > kMaxTreeDepth) return;
    std::vector<uint8_t> node(static_cast<size_t>(info.NodeSize));
    TBtrfsNodeHeader h;
    bool fromCopy = false;
    const TBtrfsStatus status = ReadNode(drive, logical, expectedLevel, 256, node, h, &fromCopy);
    ProcessMessages();
    if (status != TBtrfsStatus::Ok) {
        info.Damage.NoteNode(int(status));
        return;
    }
    if (fromCopy) ++info.Damage.NodesFromCopy;
    if (h.Level > 0) {
        for (const TBtrfsPointer& p : GetBtrfsKeyPointers(node, h)) ReadChunkTree(drive, p.LogicalAddress, h.Level - 1, depth + 1);
        return;
    }
    for (const TBtrfsItem& item : GetBtrfsItems(node, h)) {
        if (item.Key.ItemType != btChunkItem) continue;
        TBtrfsChunk chunk;
        // A chunk already known from the system array is met again here.
        if (!ParseBtrfsChunkItem(item.Data, 0, item.Key.Offset, chunk)) {
            ++info.Damage.BadChunkItems;
            continue;
        }
        AddBtrfsChunk(info.Chunks, std::move(chunk));
    }
}

// ---- Layouts for the properties window and the hex viewer ------------------------------------

namespace {

TRaidType RaidTypeOf(TBtrfsProfile profile)
{
    switch (profile) {
    case bpRaid0: return rt0;
    case bpRaid1:
    case bpDup: return rt1;
    case bpRaid10: return rt10;
    case bpRaid5: return rt5;
    case bpRaid6: return rt6;
    default: return rtJbod;  // single, and the three- and four-copy mirrors
    }
}

// Bytes of the chunk on each of its devices.
int64_t StripeBytes(const TBtrfsChunk& c)
{
    const int64_t n = int64_t(c.Stripes.size());
    int64_t data = 1;
    switch (c.Profile) {
    case bpRaid0: data = n; break;
    case bpRaid10: data = c.SubStripes > 0 ? n / c.SubStripes : n; break;
    case bpRaid5: data = n - 1; break;
    case bpRaid6: data = n - 2; break;
    default: break;
    }
    return data > 0 ? c.Size / data : c.Size;
}

}  // namespace

TRaidInfo TBtrfs::ChunkToRaidInfo(PDriveInfo drive, int32_t driveNumber, const TBtrfsChunk& chunk)
{
    TRaidInfo raid;
    raid.RaidType = RaidTypeOf(chunk.Profile);
    raid.BlockSize = int32_t(std::clamp<int64_t>(chunk.StripeLength, 0, INT32_MAX));
    raid.DisksInGroup = chunk.Profile == bpRaid10 ? chunk.SubStripes : int32_t(chunk.Stripes.size());
    raid.BytesPerSector = int32_t(std::clamp<int64_t>(BtrfsInfoOf(*drive).SectorSize, 0, INT32_MAX));
    const int64_t stripeBytes = StripeBytes(chunk);
    raid.Size = stripeBytes * int64_t(chunk.Stripes.size());
    for (const TBtrfsStripe& s : chunk.Stripes) {
        TRaidDisk disk;
        const int32_t member = FindDeviceDrive(drive, s);
        disk.DriveNumber = member == -1 ? driveNumber : member < 0 ? -1 : member;
        disk.Offset = s.Offset;
        disk.Size = stripeBytes;
        raid.Disks.push_back(disk);
    }
    // Parity rotates from the last stripes: they lead the member order.
    const size_t parity = raid.RaidType == rt5 ? 1 : raid.RaidType == rt6 ? 2 : 0;
    if (parity > 0) {
        raid.BlockOrder = rboRightSynchronous;
        if (raid.Disks.size() >= parity)
            std::rotate(raid.Disks.begin(), raid.Disks.end() - std::ptrdiff_t(parity), raid.Disks.end());
    }
    return raid;
}

bool TBtrfs::HasRaidInfo(PDriveInfo drive, int32_t driveNumber)
{
    if (!drive) return false;
    TBtrfsInfo& info = BtrfsInfoOf(*drive);
    if (!info.ChunksFilled) ReadChunkTree(drive, info.Chunk, -1);
    const TBtrfsChunk* widest = nullptr;
    for (const TBtrfsChunk& c : info.Chunks)
        if (!c.Stripes.empty() && (!widest || c.Stripes.size() > widest->Stripes.size())) widest = &c;
    if (!widest) return false;
    TRaidInfo raid = ChunkToRaidInfo(drive, driveNumber, *widest);
    // The devices of every chunk of the same kind, each once beyond the widest chunk's own.
    for (const TBtrfsChunk& c : info.Chunks) {
        if (&c == widest || RaidTypeOf(c.Profile) != raid.RaidType) continue;
        for (const TRaidDisk& d : ChunkToRaidInfo(drive, driveNumber, c).Disks) {
            const bool known = std::any_of(raid.Disks.begin(), raid.Disks.end(),
                                           [&](const TRaidDisk& m) { return m.DriveNumber == d.DriveNumber; });
            if (!known) raid.Disks.push_back(d);
        }
    }
    // Each member as its disk shows it: the whole member, or the partition's place on its only disk.
    for (TRaidDisk& d : raid.Disks) {
        d.Offset = 0;
        d.Size = 0;
        if (Drives.IsWrongNumber(d.DriveNumber)) continue;
        const TDriveInfo& member = Drives.List[size_t(d.DriveNumber)];
        const int64_t bps = Drives.GetBytesPerSector(member);
        d.Size = member.SectorsCount * bps;
        const std::vector<int32_t> disks = GetParentPhysicalDrives(d.DriveNumber);
        if (disks.size() == 1) {
            d.Offset = member.FirstSector * bps;
            d.DriveNumber = disks[0];
        }
    }
    TDriveDetails& details = drive->Details();
    details.RaidInfo = raid;
    details.DefaultRaidInfo = raid;
    return raid.Disks.size() > 1;
}
