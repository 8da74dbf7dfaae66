// The RAID parameter search: candidate layouts, member orders, scoring by file reads.
#include "engine/raid/e_uRaidSearch.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <set>
#include <unordered_set>

#include "engine/carver/e_uSignatures.h"
#include "engine/analysis/e_uAnalyse.h"
#include "engine/catalog/e_uFileSystems.h"
#include "engine/base/e_uReaderTable.h"
#include "engine/drives/e_uDrives.h"
#include "engine/drives/partition_layout.h"
#include "engine/raid/md_layout.h"
#include "engine/sectors/e_uReadSectors.h"
#include "foundation/uByteReader.h"
#include "foundation/uMessageLoop.h"

namespace {

// Files tested per search step: the budget of volume k of n is kFileBudget x (k + 1) / n.
constexpr double kFileBudget = 200;

std::string LowerExtension(const std::string& name)
{
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    std::string ext = name.substr(dot);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Every order of `rest` put in front of `built`, the last element first.
void Permute(std::vector<int32_t>& built, std::vector<int32_t>& rest, TDiskNumbers& out, size_t limit)
{
    if (out.size() >= limit || !IsAnalysing) return;
    if (rest.empty()) {
        out.push_back(built);
        return;
    }
    for (size_t i = rest.size(); i-- > 0;) {
        const int32_t taken = rest[i];
        rest.erase(rest.begin() + std::ptrdiff_t(i));
        built.insert(built.begin(), taken);
        Permute(built, rest, out, limit);
        built.erase(built.begin());
        rest.insert(rest.begin() + std::ptrdiff_t(i), taken);
        if (out.size() >= limit || !IsAnalysing) return;
    }
}

struct OrderHash {
    size_t operator()(const std::vector<int32_t>& v) const noexcept
    {
        size_t h = 1469598103934665603ull;
        for (int32_t x : v) h = (h ^ size_t(uint32_t(x))) * 1099511628211ull;
        return h;
    }
};

// The loop lengths of a family, product taken without overflow.
int64_t Combinations(const TRaidVendorType& t, size_t orders, size_t groups, size_t offsets)
{
    const size_t lengths[] = {t.BlockOrders.size(), t.BlockSizes.size(), t.BytesPerSector.size(),
                              t.ByteOrders.size(),  orders,             groups,
                              offsets};
    int64_t product = 1;
    for (size_t n : lengths) {
        if (n == 0) return 0;
        if (product > std::numeric_limits<int64_t>::max() / int64_t(n)) return std::numeric_limits<int64_t>::max();
        product *= int64_t(n);
    }
    return product;
}

// Where a member's data commonly begins: md's 1.x superblocks put it
// 8 KiB to 128 MiB in, controllers and 0.90/1.0 at the start.
constexpr int64_t kCommonDataOffsets[] = {0,           8 << 10,    16 << 10,   32 << 10,   64 << 10,  128 << 10,
                                          256 << 10,   512 << 10,  1 << 20,    2 << 20,    4 << 20,   8 << 20,
                                          16ll << 20,  32ll << 20, 64ll << 20, 128ll << 20};
// Bytes read at a possible data start: the structures of a volume's start lie within.
constexpr int64_t kStartWindow = 128 << 10;
// Where the copies of md's version-1 superblock lie from the member's start.
constexpr int64_t kMdSuperblockPlaces[] = {0, 4096};
// Bytes read at a possible data start to tell members by their content.
constexpr int64_t kMemberWindow = 4096;
// Offsets of starts found on the members tried at most, lowest first.
constexpr size_t kMaxLearnedOffsets = 3;
// Bytes of each parity row's blocks compared, from the blocks' start.
constexpr int64_t kParitySlice = 4096;
// Member reads kept for the parity check of one search, at most.
constexpr size_t kMaxParitySlices = 16384;

// GF(2^8) doubling with the polynomial of RAID 6's Q syndrome (0x11D).
uint8_t Times2(uint8_t v) { return uint8_t((v << 1) ^ (v & 0x80 ? 0x1D : 0)); }

// The same doubling of the eight bytes of a word at once.
uint64_t Times2Bytes(uint64_t v)
{
    const uint64_t high = v & 0x8080808080808080ull;
    return ((v << 1) & 0xFEFEFEFEFEFEFEFEull) ^ ((high >> 7) * 0x1D);
}

// A parity row's sums over its data blocks, eight bytes at a time (the byte
// tail one by one): p ^= block, q = 2q ^ block when `withQ`; returns
// whether any byte of the block is not zero.
bool AddParityBlock(const std::vector<uint8_t>& block, std::vector<uint8_t>& p, std::vector<uint8_t>& q, bool withQ)
{
    const uint8_t* const b = block.data();
    uint8_t* const pp = p.data();
    uint8_t* const qp = q.data();
    const size_t size = std::min({block.size(), p.size(), q.size()});
    const size_t words = size / 8 * 8;
    uint64_t any = 0;
    for (size_t j = 0; j < words; j += 8) {
        uint64_t v, pv, qv;
        std::memcpy(&v, b + j, 8);
        std::memcpy(&pv, pp + j, 8);
        pv ^= v;
        std::memcpy(pp + j, &pv, 8);
        any |= v;
        if (!withQ) continue;
        std::memcpy(&qv, qp + j, 8);
        qv = Times2Bytes(qv) ^ v;
        std::memcpy(qp + j, &qv, 8);
    }
    uint8_t tail = 0;
    for (size_t j = words; j < size; ++j) {
        pp[j] ^= b[j];
        if (withQ) qp[j] = uint8_t(Times2(qp[j]) ^ b[j]);
        tail |= b[j];
    }
    return any != 0 || tail != 0;
}

// Whether any byte of `bytes` is not zero.
bool AnyNonzero(const std::vector<uint8_t>& bytes)
{
    const uint8_t* const b = bytes.data();
    const size_t words = bytes.size() / 8 * 8;
    uint64_t any = 0;
    for (size_t j = 0; j < words; j += 8) {
        uint64_t v;
        std::memcpy(&v, b + j, 8);
        any |= v;
    }
    for (size_t j = words; j < bytes.size(); ++j) any |= b[j];
    return any != 0;
}

// `length` bytes of a member drive from byte `at`; false when they cannot all be read.
bool ReadMember(int32_t driveNumber, int64_t at, int64_t length, std::vector<uint8_t>& out)
{
    if (driveNumber < 0 || driveNumber >= Drives.Count()) return false;
    TDriveInfo& drive = Drives.List[size_t(driveNumber)];
    const int64_t m = DriveSectorSize(drive);
    if (m <= 0 || at % m != 0 || length % m != 0 || (at + length) / m > drive.SectorsCount) return false;
    out.assign(size_t(length), 0);
    TReadReport report;
    return ReadSectors(&drive, drive.FirstSector + at / m, length / m, out.data(), &report) == length &&
           !report.Damaged();
}

// The data offset an md version-1 superblock left on a member names; -1 when there is none.
int64_t MdDataOffset(int32_t driveNumber)
{
    std::vector<uint8_t> sb;
    for (int64_t place : kMdSuperblockPlaces) {
        if (!ReadMember(driveNumber, place, 512, sb)) continue;
        TMdSuperblock1 super;
        if (!DecodeMdSuperblock1(sb, 0, super) || int64_t(super.SuperOffset) * 512 != place) continue;
        return int64_t(super.DataOffset) * 512;
    }
    return -1;
}

// Whether an MBR partition table is in the sector at buf[0]: its signature,
// and entries that are empty or name a boot flag, a type, a start and a count.
bool StartsMbrDisk(const std::vector<uint8_t>& buf)
{
    if (buf.size() < 512 || buf[510] != 0x55 || buf[511] != 0xAA) return false;
    int used = 0;
    for (int i = 0; i < MBR_ENTRY_COUNT; ++i) {
        TMBRStructure e;
        if (!DecodeMbrEntry(buf, i, e)) return false;
        if (e.SystemIndicator == 0 && e.StartingSector == 0 && e.NumberOfSects == 0) continue;
        if ((e.BootIndicator != 0 && e.BootIndicator != 0x80) || e.SystemIndicator == 0 || e.StartingSector == 0 ||
            e.NumberOfSects == 0)
            return false;
        ++used;
    }
    return used > 0;
}

// Whether a volume or a partitioned disk starts at buf[0]: a file system's
// recognition holds there, an MBR is there, or a GPT header follows in the
// next sector (of 512 or 4096 bytes).
bool StartsVolume(const std::vector<uint8_t>& buf)
{
    if (HasGptSignature(buf, 512) || HasGptSignature(buf, 4096)) return true;
    for (const TOrderedProbe& p : OrderedProbes()) {
        const int64_t at = p.probe->StructureOffset;
        if (at < 0 || at + 512 > int64_t(buf.size()) || !p.probe->Test) continue;
        if (p.probe->Test(buf, at) != fsUnknown) return true;
    }
    return StartsMbrDisk(buf);
}

// What starts at buf[0] on a drive with `room` bytes from there: nothing, a
// volume that fills the room or a partitioned disk (a disk of its own), or a
// volume that does not (it may run on over other members).
enum class TStartKind { None, Own, Part };
TStartKind StartKind(const std::vector<uint8_t>& buf, int64_t room)
{
    if (buf.size() >= 520 && std::equal(buf.begin() + 512, buf.begin() + 520, "EFI PART")) return TStartKind::Own;
    for (const TOrderedProbe& p : OrderedProbes()) {
        const int64_t at = p.probe->StructureOffset;
        if (at < 0 || at + 512 > int64_t(buf.size()) || !p.probe->Test) continue;
        if (p.probe->Test(buf, at) == fsUnknown) continue;
        return p.probe->CopyFits && p.probe->CopyFits(buf, at, room) ? TStartKind::Own : TStartKind::Part;
    }
    return TStartKind::None;
}

// What a combination reads, whatever its sector size: the layout and where
// its volumes start, in bytes.
std::string ReadsKey(const TRaidInfo& info, const std::vector<TDriveInfo>& volumes)
{
    std::string key;
    const auto add = [&key](int64_t v) { key.append(reinterpret_cast<const char*>(&v), sizeof v); };
    for (int64_t v : {int64_t(info.RaidType), int64_t(info.BlockOrder), int64_t(info.BlockSize), int64_t(info.ByteOrder),
                      int64_t(info.DisksInGroup), int64_t(info.ParityGroupOffset), int64_t(info.RotateParity),
                      int64_t(info.RotateFirstParity), int64_t(info.Disks.size())})
        add(v);
    for (const TRaidDisk& d : info.Disks) {
        add(d.DriveNumber);
        add(d.Offset);
        add(d.Size);
    }
    for (const TDriveInfo& v : volumes) {
        add(v.FirstSector * int64_t(v.BytesPerSector));
        add(int64_t(v.FileSystem));
    }
    return key;
}

std::vector<bool> OffsetsOf(const TRaidVendorType& t)
{
    if (t.RaidType != rt50 && t.RaidType != rt60) return {false};
    return t.ParityGroupOffsets.empty() ? std::vector<bool>{false} : t.ParityGroupOffsets;
}

}  // namespace

std::vector<TRaidType> TRaidSearch::GetRaidVariants(TRaidType type, const std::vector<TRaidDisk>& disks)
{
    if (type != rtAuto) return {type};
    const TRaidType all[] = {rt5, rt1, rt0, rt10, rt50, rt6, rt1e, rt5ee, rtJbod, rt01, rt60, rt4, rt5e};
    std::vector<TRaidType> result;
    for (TRaidType t : all) {
        if (size_t(TRaid::GetMinimumDisks(t)) > disks.size()) continue;
        if (t == rt1 && disks.size() > 3) continue;
        result.push_back(t);
    }
    return result;
}

TRaidVendorTypes TRaidSearch::AutomaticFamilies(const std::vector<TRaidDisk>& disks)
{
    TRaidVendorTypes families;
    for (TRaidType type : GetRaidVariants(rtAuto, disks)) {
        TRaidVendorType t;
        t.RaidType = type;
        t.BlockOrders = TRaid::GetBlockOrders(type);
        if (t.BlockOrders.empty()) t.BlockOrders = {rboNone};
        t.BlockSizes = TRaid::GetAllBlockSizes(type, false, -1);
        if (t.BlockSizes.empty()) t.BlockSizes = {-1};
        t.DefaultBlockSizes = t.BlockSizes;
        if (type == rt50 || type == rt60) t.ParityGroupOffsets = {false, true};
        t.BytesPerSector = {512};
        t.ByteOrders = {rboStandard};
        families.push_back(std::move(t));
    }
    return families;
}

TRaidVendorTypes TRaidSearch::SearchFamilies(const TRaidSearchChoice& choice, const std::vector<TRaidDisk>& disks)
{
    TRaidVendorTypes kinds;
    for (TRaidType type : GetRaidVariants(choice.RaidType, disks)) {
        TRaidVendorType t;
        t.RaidType = type;
        const std::vector<TRaidBlockOrder> orders = TRaid::GetBlockOrders(type);
        // A fixed kind takes the order given; of every kind, only those that have it.
        const bool orderFits = choice.RaidType != rtAuto || std::find(orders.begin(), orders.end(), choice.BlockOrder) != orders.end();
        if (choice.BlockOrder != rboNone && orderFits) t.BlockOrders = {choice.BlockOrder};
        else t.BlockOrders = orders;
        if (t.BlockOrders.empty()) t.BlockOrders = {rboNone};
        const std::vector<int32_t> sizes = TRaid::GetAllBlockSizes(type, false, -1);
        if (choice.BlockSize > 0 && (choice.RaidType != rtAuto || TRaid::HasBlockSizes(type))) t.BlockSizes = {choice.BlockSize};
        else t.BlockSizes = sizes;
        if (t.BlockSizes.empty()) t.BlockSizes = {-1};
        t.DefaultBlockSizes = t.BlockSizes;
        t.ParityGroupOffsets = choice.DetectParityGroupOffset ? TRaid::GetAllParityGroupOffsets(type)
                                                              : std::vector<bool>{choice.ParityGroupOffset};
        t.RotateParity = choice.RotateParity;
        t.RotateFirstParity = choice.RotateFirstParity;
        kinds.push_back(std::move(t));
    }
    return SearchFamilies(kinds, choice.BytesPerSector, choice.ByteOrder);
}

TRaidSearchChoice TRaidSearch::ChoiceOf(const TRaidInfo& info, bool detectParityGroupOffset)
{
    TRaidSearchChoice c;
    c.RaidType = info.RaidType;
    c.BlockOrder = info.BlockOrder;
    c.BlockSize = info.BlockSize;
    c.DetectParityGroupOffset = detectParityGroupOffset;
    c.ParityGroupOffset = info.ParityGroupOffset;
    c.RotateParity = info.RotateParity;
    c.RotateFirstParity = info.RotateFirstParity;
    c.BytesPerSector = info.BytesPerSector;
    c.ByteOrder = info.ByteOrder;
    return c;
}

TRaidVendorTypes TRaidSearch::SearchFamilies(const TRaidVendorTypes& layouts, int32_t bytesPerSector,
                                             TRaidByteOrder byteOrder)
{
    TRaidVendorTypes families;
    // Byte order outermost: a reversed pass is the least common, so it comes last.
    for (TRaidByteOrder order : TRaid::GetByteOrders(byteOrder))
        for (int32_t sectorSize : TRaid::GetBytesPerSector(bytesPerSector))
            for (TRaidVendorType t : layouts) {
                t.BytesPerSector = {sectorSize};
                t.ByteOrders = {order};
                families.push_back(std::move(t));
            }
    return families;
}

TDiskNumbers TRaidSearch::GetDiskOrders(const std::vector<TRaidDisk>& disks, bool detectOrder, size_t limit)
{
    TDiskNumbers orders;
    std::vector<int32_t> identity(disks.size());
    for (size_t i = 0; i < disks.size(); ++i) identity[i] = int32_t(i);
    if (!detectOrder || disks.size() < 2) {
        orders.push_back(identity);
        return orders;
    }
    std::vector<int32_t> built;
    Permute(built, identity, orders, std::max<size_t>(limit, 1));

    // Missing members are interchangeable: keep the first order of each drive sequence.
    const auto missing = std::count_if(disks.begin(), disks.end(), [](const TRaidDisk& d) { return d.DriveNumber < 0; });
    if (missing > 1) {
        std::unordered_set<std::vector<int32_t>, OrderHash> seen;
        TDiskNumbers unique;
        std::vector<int32_t> drives(disks.size());
        for (const std::vector<int32_t>& order : orders) {
            for (size_t i = 0; i < order.size(); ++i)
                drives[i] = disks[size_t(order[i])].DriveNumber < 0 ? -1 : disks[size_t(order[i])].DriveNumber;
            if (seen.insert(drives).second) unique.push_back(order);
            ProcessMessages();
            if (!IsAnalysing) break;
        }
        orders.swap(unique);
    }
    return orders;
}

std::vector<int64_t> TRaidSearch::LearnDataOffsets(const std::vector<TRaidDisk>& disks)
{
    for (const TRaidDisk& d : disks)
        if (d.DriveNumber >= 0 && d.Offset != 0) return {};
    // Metadata left on any member names the offset for all of them.
    for (const TRaidDisk& d : disks)
        if (const int64_t offset = d.DriveNumber >= 0 ? MdDataOffset(d.DriveNumber) : -1; offset >= 0) return {offset};
    std::vector<int64_t> found;
    std::vector<uint8_t> buf;
    for (int64_t offset : kCommonDataOffsets) {
        for (const TRaidDisk& d : disks) {
            if (d.DriveNumber < 0 || !ReadMember(d.DriveNumber, offset, kStartWindow, buf)) continue;
            if (!StartsVolume(buf)) {
                // Members of a controller that stores every 4-byte group reversed.
                for (size_t i = 0; i + 4 <= buf.size(); i += 4) std::reverse(buf.begin() + std::ptrdiff_t(i), buf.begin() + std::ptrdiff_t(i + 4));
                if (!StartsVolume(buf)) continue;
            }
            found.push_back(offset);
            break;
        }
        if (found.size() >= kMaxLearnedOffsets) break;
    }
    return found;
}

void TRaidSearch::CheckParity(TRaidFound& found)
{
    found.ParityChecked = found.ParityFailed = 0;
    const TRaidInfo& info = found.Info;
    const int32_t parities = info.RaidType == rt5 ? 1 : info.RaidType == rt6 ? 2 : 0;
    const auto n = int32_t(info.Disks.size());
    if (parities == 0 || n < parities + 2 || info.BlockSize <= 0) return;
    int64_t memberBytes = std::numeric_limits<int64_t>::max();
    for (const TRaidDisk& d : info.Disks) {
        if (!TRaid::IsMemberPresent(d.DriveNumber)) return;
        const TDriveInfo& drive = Drives.List[size_t(d.DriveNumber)];
        const int64_t bytes = d.Size > 0 ? d.Size : drive.SectorsCount * DriveSectorSize(drive) - d.Offset;
        memberBytes = std::min(memberBytes, bytes);
    }
    const int64_t rows = memberBytes / info.BlockSize;
    const int64_t slice = std::min<int64_t>(info.BlockSize, kParitySlice);
    const int32_t data = n - parities;
    const auto read = [&](int32_t column, int64_t row) -> const std::vector<uint8_t>* {
        const TRaidDisk& d = info.Disks[size_t(column)];
        const auto key = std::make_tuple(d.DriveNumber, d.Offset + row * info.BlockSize, slice);
        if (const auto it = FParitySlices.find(key); it != FParitySlices.end())
            return it->second.empty() ? nullptr : &it->second;
        std::vector<uint8_t> bytes;
        if (!ReadMember(d.DriveNumber, std::get<1>(key), slice, bytes)) bytes.clear();
        const std::vector<uint8_t>& kept = FParitySlices[key] = std::move(bytes);
        return kept.empty() ? nullptr : &kept;
    };

    std::vector<const std::vector<uint8_t>*> blocks(static_cast<size_t>(data));
    std::vector<uint8_t> p(static_cast<size_t>(slice)), q(static_cast<size_t>(slice));
    int64_t lastRow = -1;
    for (int32_t k = 0; k < kParityRows; ++k) {
        const int64_t row = rows * k / kParityRows;
        if (row == lastRow || row >= rows) continue;
        lastRow = row;
        // Emptied between rows only: a row holds pointers into the kept reads.
        if (FParitySlices.size() + size_t(n) > kMaxParitySlices) FParitySlices.clear();
        // The row's data blocks by their Q coefficient, and its parity columns.
        TRaid::TRaidBlockPlace place;
        int32_t pColumn = -1, qColumn = -1;
        bool placed = true;
        for (int32_t i = 0; i < data && placed; ++i) {
            placed = TRaid::GetBlockPlace(info, row * data + i, 0, place) && place.MemberRow == row &&
                     place.ExtraOffset == 0 && place.P >= 0 && (parities == 1 || place.Q >= 0);
            if (!placed) break;
            pColumn = place.P;
            qColumn = place.Q;
            const int32_t c = parities == 2 ? RaidQCoefficient(n, place.P, place.Q, place.Column,
                                                               info.ParityQAbsoluteDiskNumbers)
                                            : i;
            placed = c >= 0 && c < data && !blocks[size_t(c)] && (blocks[size_t(c)] = read(place.Column, row));
        }
        const std::vector<uint8_t>* pBlock = placed ? read(pColumn, row) : nullptr;
        const std::vector<uint8_t>* qBlock = placed && parities == 2 ? read(qColumn, row) : nullptr;
        const bool whole = pBlock && (parities == 1 || qBlock);
        std::fill(p.begin(), p.end(), 0);
        std::fill(q.begin(), q.end(), 0);
        bool nonzero = false;
        if (whole) {
            // Q by Horner's rule from the highest coefficient down.
            for (int32_t c = data - 1; c >= 0; --c) nonzero |= AddParityBlock(*blocks[size_t(c)], p, q, qBlock != nullptr);
            nonzero = nonzero || AnyNonzero(*pBlock) || (qBlock && AnyNonzero(*qBlock));
        }
        std::fill(blocks.begin(), blocks.end(), nullptr);
        if (!whole || !nonzero) continue;
        ++found.ParityChecked;
        const auto differs = [&](const std::vector<uint8_t>& computed, const std::vector<uint8_t>& stored) {
            return computed.size() != stored.size() || std::memcmp(computed.data(), stored.data(), computed.size()) != 0;
        };
        if (differs(p, *pBlock) || (qBlock && differs(q, *qBlock))) ++found.ParityFailed;
        if (found.ParityFailed >= kParityProof && ParityContradicts(found)) return;
    }
}

double TRaidSearch::ParityShare(const TRaidFound& found)
{
    if (found.ParityChecked <= 0) return 1;
    return double(found.ParityChecked - found.ParityFailed) / found.ParityChecked;
}

bool TRaidSearch::ParityContradicts(const TRaidFound& found)
{
    return found.ParityFailed > 0 && found.ParityFailed * 10 > found.ParityChecked;
}

std::vector<int32_t> TRaidSearch::MembersByContent(const std::vector<int32_t>& drives)
{
    // Members of one array have one size.
    std::map<int64_t, std::vector<int32_t>> bySize;
    std::set<std::pair<std::string, int64_t>> sources;
    for (int32_t n : drives) {
        if (Drives.IsWrongNumber(n)) continue;
        const TDriveInfo& d = Drives.List[size_t(n)];
        // A volume listed over its whole disk is that disk.
        if (!sources.insert({d.Drive, d.FirstSector}).second) continue;
        const int64_t bytes = d.SectorsCount * DriveSectorSize(d);
        if (bytes > 0) bySize[bytes].push_back(n);
    }
    std::vector<int32_t> best;
    std::vector<uint8_t> buf;
    for (const auto& [bytes, group] : bySize) {
        if (group.size() < 2) continue;
        for (int64_t offset : kCommonDataOffsets) {
            if (offset + kMemberWindow > bytes) break;
            // At the members' data start one shows the start of a volume that
            // is not its own, and the others data that starts nothing.
            std::vector<int32_t> heads, others;
            for (int32_t n : group) {
                if (!ReadMember(n, offset, kMemberWindow, buf)) continue;
                const TStartKind kind = StartKind(buf, bytes - offset);
                if (kind == TStartKind::Part) heads.push_back(n);
                else if (kind == TStartKind::None && std::any_of(buf.begin(), buf.end(), [](uint8_t b) { return b != 0; }))
                    others.push_back(n);
                else if (kind == TStartKind::None && ReadMember(n, offset, kStartWindow, buf) &&
                         std::any_of(buf.begin(), buf.end(), [](uint8_t b) { return b != 0; }))
                    others.push_back(n);
            }
            if (heads.empty() || others.empty()) continue;
            std::vector<int32_t> members = heads;
            members.insert(members.end(), others.begin(), others.end());
            std::sort(members.begin(), members.end());
            if (members.size() > best.size()) best = members;
            break;
        }
    }
    return best;
}

bool TRaidSearch::StructuresContradict(const TRaidFound& found)
{
    return found.StructuresFailed > 0 && found.StructuresFailed * 50 > found.StructuresChecked;
}

TRaidStatus TRaidSearch::CandidateStatus(const TRaidInfo& info, double recoverability)
{
    if (recoverability < kGoodScore) return rsBroken;
    const TRaidStatus members = TRaid::GetStatus(info);
    // Members that cannot give every byte keep the array broken, whatever the files scored.
    return members == rsGood || members == rsRecoverable ? members : rsBroken;
}

void TRaidSearch::Progress(double position)
{
    position = std::clamp(position, FLastProgress, 1.0);
    FLastProgress = position;
    if (FOnProgress) FOnProgress(position);
}

void TRaidSearch::FindRaids(const TRaidVendorTypes& families, const std::vector<TRaidDisk>& disks, int32_t disksInGroup,
                            bool detectOrder, const TOnRaidFound& onFound, const TOnSearchProgress& onProgress)
{
    FCounters = {};
    FParitySlices.clear();
    FLastProgress = 0;
    FOnProgress = onProgress;
    FFailure.clear();
    try {
        if (!IsAnalysing || disks.empty()) {
            FOnProgress = nullptr;
            return;
        }
        const TDiskNumbers orders = GetDiskOrders(disks, detectOrder);
        auto groupsOf = [&](const TRaidVendorType& t) {
            return disksInGroup > 0 ? std::vector<int32_t>{disksInGroup}
                                    : TRaid::GetDisksInGroup(t.RaidType, int32_t(disks.size()));
        };
        // Members given without a data offset: every offset where a volume's start shows is tried.
        // With more than one sector size, a layout whose volumes lie where they did at another size is not scored twice.
        std::set<int32_t> sectorSizes;
        for (const TRaidVendorType& t : families) sectorSizes.insert(t.BytesPerSector.begin(), t.BytesPerSector.end());
        std::unordered_set<std::string> tried;
        std::vector<int64_t> dataOffsets = FLearnOffsets ? LearnDataOffsets(disks) : std::vector<int64_t>{};
        const bool learned = !dataOffsets.empty();
        if (!learned) dataOffsets = {0};
        for (const TRaidVendorType& t : families) {
            const int64_t n = Combinations(t, orders.size(), groupsOf(t).size(), OffsetsOf(t).size());
            for (size_t k = 0; k < dataOffsets.size(); ++k)
                FCounters.TotalVariants = n > std::numeric_limits<int64_t>::max() - FCounters.TotalVariants
                                              ? std::numeric_limits<int64_t>::max()
                                              : FCounters.TotalVariants + n;
        }

        // Members that show a good layout in standard byte order are not byte-swapped.
        bool goodStandard = false;
        for (int64_t dataOffset : dataOffsets) {
            for (const TRaidVendorType& t : families) {
                const bool reversedOnly = !t.ByteOrders.empty() &&
                                          std::all_of(t.ByteOrders.begin(), t.ByteOrders.end(),
                                                      [](TRaidByteOrder o) { return o == rbo4ByteReverse; });
                if (reversedOnly && goodStandard) {
                    // Not tried: the count shrinks by what it held.
                    FCounters.TotalVariants = std::max(FCounters.CurrentVariant, FCounters.TotalVariants -
                                                       Combinations(t, orders.size(), groupsOf(t).size(), OffsetsOf(t).size()));
                    if (FCounters.TotalVariants > 0)
                        Progress(double(FCounters.CurrentVariant) / double(FCounters.TotalVariants));
                    continue;
                }
                std::vector<TRaidDisk> members = disks;
                if (learned)
                    for (TRaidDisk& d : members) {
                        d.Offset = dataOffset;
                        if (d.Size > 0) d.Size = std::max<int64_t>(0, d.Size - dataOffset);
                    }
                TRaidFound best;
                TRaid::ClearInfo(best.Info);
                bool reported = false;
                const std::vector<int32_t> groups = groupsOf(t);
                const std::vector<bool> offsets = OffsetsOf(t);
                std::vector<TRaidBlockOrder> blockOrders = t.BlockOrders;
                std::sort(blockOrders.begin(), blockOrders.end());
                std::vector<TRaidByteOrder> byteOrders = t.ByteOrders;
                std::sort(byteOrders.begin(), byteOrders.end());
                const bool onlyHP = blockOrders.size() == 1 && blockOrders.front() == rboHP;

                for (TRaidBlockOrder o : blockOrders)
                    for (int32_t blockSize : t.BlockSizes)
                        for (int32_t bytesPerSector : t.BytesPerSector)
                            for (TRaidByteOrder byteOrder : byteOrders)
                                for (const std::vector<int32_t>& order : orders)
                                    for (int32_t group : groups)
                                        for (bool offset : offsets) {
                                            TRaidFound current;
                                            TRaid::ClearInfo(current.Info);
                                            current.CanShow = true;
                                            TRaidInfo& info = current.Info;
                                            info.RaidType = t.RaidType;
                                            info.RotateFirstParity = t.RotateFirstParity;
                                            info.RotateParity = o == rboHP && !onlyHP ? 16 : t.RotateParity;
                                            info.BlockOrder = o;
                                            info.BlockSize = blockSize;
                                            info.BytesPerSector = bytesPerSector;
                                            info.ByteOrder = byteOrder;
                                            for (int32_t k : order) info.Disks.push_back(members[size_t(k)]);
                                            info.DisksInGroup = group;
                                            info.ParityGroupOffset = offset;
                                            TRaid::UpdateDisksCount(info);

                                            // Members whose parity contradicts the layout are not assembled.
                                            CheckParity(current);
                                            if (!ParityContradicts(current)) current.Drives = Raid.FindDrives(info, false);
                                            const bool repeat = sectorSizes.size() > 1 && !current.Drives.empty() &&
                                                                !tried.insert(ReadsKey(info, current.Drives)).second;
                                            const bool scored = !repeat && !current.Drives.empty() && Score(current);
                                            if (scored && current.Recoverability > 0) {
                                                info.Status = CandidateStatus(info, current.Recoverability);
                                                // Structures that contradict each other keep a layout from being good.
                                                if (StructuresContradict(current)) info.Status = rsBroken;
                                                if (!TRaid::IsRaidBroken(info)) {
                                                    if (onFound) onFound(current);
                                                    reported = true;
                                                    goodStandard = goodStandard || info.ByteOrder != rbo4ByteReverse;
                                                } else if (current.Recoverability > best.Recoverability) {
                                                    if (best.Recoverability > 0) {
                                                        best.CanShow = false;
                                                        if (onFound) onFound(best);
                                                    }
                                                    best = current;
                                                }
                                            }
                                            for (const TDriveInfo& v : current.Drives) ForgetReaderStates(v.Identity);
                                            ++FCounters.CurrentVariant;
                                            Progress(double(FCounters.CurrentVariant) / double(FCounters.TotalVariants));
                                            ProcessMessages();
                                            if (!IsAnalysing) {
                                                FParitySlices.clear();
                                                FOnProgress = nullptr;
                                                return;
                                            }
                                        }
                if (!reported && best.Recoverability > 0) {
                    best.CanShow = true;
                    if (onFound) onFound(best);
                }
            }
        }
    } catch (const std::exception& e) {
        // A failure ends the search with what was reported.
        FFailure = e.what();
    }
    FParitySlices.clear();
    FOnProgress = nullptr;
}

void TRaidSearch::TestFile(const std::string& ext, const TByteDynArray& buffer, int32_t bytesPerSector)
{
    const auto bps = size_t(bytesPerSector);
    if (bps < 16 || buffer.size() < 2 * bps) return;
    ++FCounters.FilesGeneralTotal;
    bool found = false, same = false;
    FileSignatures().CheckSignatureByFileExt(ext, buffer, int64_t(bps), found, same);
    if (found) {
        ++FCounters.FilesSignaturesTotal;
        if (!same) {
            ++FCounters.FilesGeneralFailed;
            ++FCounters.FilesSignaturesFailed;
        }
        return;
    }
    if (same) return;
    // A file's data starts right after a cluster or block boundary: the sector
    // before it ends in zeros more often than not, and data seldom begins with ten zero bytes.
    const auto zero = [](uint8_t b) { return b == 0; };
    const bool startsWithZeros = std::all_of(buffer.begin() + std::ptrdiff_t(bps), buffer.begin() + std::ptrdiff_t(bps + 10), zero);
    const bool tailNotZero = !std::all_of(buffer.begin() + std::ptrdiff_t(bps - 10), buffer.begin() + std::ptrdiff_t(bps), zero);
    if (startsWithZeros || tailNotZero) ++FCounters.FilesGeneralFailed;
}

double TRaidSearch::Recoverability() const
{
    const TFindRaids& c = FCounters;
    const double s = c.FilesSignaturesTotal, g = c.FilesGeneralTotal;
    if (s > g / 5) return s > 0 ? 1 - c.FilesSignaturesFailed / s : 0;
    if (g > 0) return std::min(1.0, 1 - c.FilesGeneralFailed / g + 0.1);
    return 0;
}

bool TRaidSearch::Score(TRaidFound& candidate)
{
    candidate.Recoverability = 0;
    candidate.CanShow = true;
    FCounters.DrivesTotal = 0;
    FCounters.DriveCurrent = 0;
    FCounters.FilesSignaturesTotal = FCounters.FilesSignaturesFailed = 0;
    FCounters.FilesGeneralTotal = FCounters.FilesGeneralFailed = 0;
    for (const TDriveInfo& v : candidate.Drives)
        if (v.FileSystem != fsUnknown) ++FCounters.DrivesTotal;

    for (TDriveInfo& volume : candidate.Drives) {
        if (volume.FileSystem == fsUnknown) continue;
        ++FCounters.DriveCurrent;
        const TFileSystemReader* reader = GetFileSystemReader(volume.FileSystem);
        if (!reader || !reader->GetFiles) continue;
        const int32_t bps = volume.BytesPerSector > 0 ? volume.BytesPerSector : 512;
        const double budget = kFileBudget * (FCounters.DriveCurrent + 1) / FCounters.DrivesTotal;
        TByteDynArray buffer;
        const TOnFilesGotten test = [&](PDriveInfo, const TFileArray& files, bool& canBreak) {
            for (const TFile& file : files) {
                if (!IsAnalysing) return;
                const TFileInfo& f = file.FileInfo;
                if (f.blnFolder || f.blnDeleted || f.aSize < 2 * int64_t(bps) || f.strName.empty() ||
                    f.strName[0] == '$')
                    continue;
                // The bytes read of a compressed or encrypted file are not those on the members:
                // neither its signature nor the sector its data starts at can be seen in them.
                if (f.Atributes.blnCompressed || f.Atributes.blnEncrypted) continue;
                buffer.clear();
                if (reader->GetFileData) {
                    TReadReport report;
                    reader->GetFileData({volume, -1}, buffer, file, 0, 2 * int64_t(bps), ADS_UNNAMED, -1, &report);
                    if (Raid.LastDriveNil() || report.Damaged()) continue;
                }
                if (buffer.size() < 2 * size_t(bps)) continue;
                TestFile(LowerExtension(f.strName), buffer, bps);
                if (FCounters.TotalVariants > 0)
                    Progress((std::min(FCounters.FilesGeneralTotal / kFileBudget, 1.0) + double(FCounters.CurrentVariant)) /
                             double(FCounters.TotalVariants));
                ProcessMessages();
                if (!IsAnalysing) return;
                if (FCounters.FilesSignaturesTotal >= budget || FCounters.FilesGeneralTotal >= budget) {
                    canBreak = true;
                    return;
                }
            }
        };
        TFileArray files;
        GetDriveFiles(&volume, files, false, test);
        ProcessMessages();
        if (!IsAnalysing) return false;
    }
    // The structures across the whole volume: files read through a wrong
    // order may still look right when the listing reaches only a few of them.
    candidate.StructuresChecked = candidate.StructuresFailed = 0;
    for (TDriveInfo& volume : candidate.Drives) {
        const TFileSystemReader* reader = volume.FileSystem == fsUnknown ? nullptr : GetFileSystemReader(volume.FileSystem);
        if (!reader || !reader->CheckStructures) continue;
        const TStructureTally tally = reader->CheckStructures({volume, -1});
        candidate.StructuresChecked += tally.Checked;
        candidate.StructuresFailed += tally.Failed;
        ProcessMessages();
        if (!IsAnalysing) return false;
    }
    candidate.Recoverability = Recoverability() * StructureShare(candidate) * ParityShare(candidate);
    return true;
}

double TRaidSearch::StructureShare(const TRaidFound& found)
{
    if (found.StructuresChecked <= 0) return 1;
    return double(found.StructuresChecked - found.StructuresFailed) / found.StructuresChecked;
}

bool TRaidSearch::MdNamesLayout(const TRaidInfo& info)
{
    if (info.RaidType != rt6) return true;
    const TRaidBlockOrder o = info.BlockOrder;
    return o == rboLeftSynchronousP_Q || o == rboLeftAsynchronousP_Q || o == rboRightSynchronous ||
           o == rboRightAsynchronous;
}

bool TRaidSearch::RanksBefore(const TRaidFound& a, const TRaidFound& b)
{
    if (a.Recoverability != b.Recoverability) return a.Recoverability > b.Recoverability;
    const int32_t heldA = a.StructuresChecked - a.StructuresFailed, heldB = b.StructuresChecked - b.StructuresFailed;
    if (heldA != heldB) return heldA > heldB;
    // Layouts that read alike (a RAID 6 order with its members rotated is another order): md's naming first.
    return MdNamesLayout(a.Info) && !MdNamesLayout(b.Info);
}

void TRaidCandidates::Add(const TRaidFound& found)
{
    for (TRaidFound& kept : FFound) {
        const TRaidInfo &a = kept.Info, &b = found.Info;
        bool same = a.RaidType == b.RaidType && a.BlockOrder == b.BlockOrder && a.BlockSize == b.BlockSize &&
                    a.DisksInGroup == b.DisksInGroup && a.ParityGroupOffset == b.ParityGroupOffset &&
                    a.RotateParity == b.RotateParity && a.BytesPerSector == b.BytesPerSector &&
                    a.ByteOrder == b.ByteOrder && a.Disks.size() == b.Disks.size();
        for (size_t i = 0; same && i < a.Disks.size(); ++i) same = a.Disks[i].DriveNumber == b.Disks[i].DriveNumber;
        if (!same) continue;
        if (found.Recoverability > kept.Recoverability || (found.CanShow && !kept.CanShow)) kept = found;
        return;
    }
    FFound.push_back(found);
}

std::vector<TRaidFound> TRaidCandidates::Ranked() const
{
    std::vector<TRaidFound> ranked = FFound;
    // Equal scores: the layout under which more structures across the members hold comes first.
    std::stable_sort(ranked.begin(), ranked.end(), TRaidSearch::RanksBefore);
    return ranked;
}
