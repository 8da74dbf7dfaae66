// Layout rules of arrays: tables per kind, size, status, equality, names.
#include <algorithm>
#include <limits>

#include "engine/drives/e_uDrives.h"
#include "engine/raid/e_uRaid.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"

// Answers questions about an array description: which parameter values are worth trying for a
// kind, how large the array is, whether it can still be read, and how to name it. A description
// starts from ClearInfo, is filled by a detector or an editor, and can be padded by
// UpdateDisksCount; GetSize and GetStatus then derive their answers from its member list and group
// size. Presence of a member is looked up in the global Drives, so a status holds only for the
// drive list as it was at the call.
TRaid Raid;

namespace {

// Works by exclusion: a new kind counts as striped, gets block sizes to try and has its size
// rounded to blocks unless it is added here.
bool IsStriped(TRaidType type) { return type != rtAuto && type != rt1 && type != rtJbod; }

}  // namespace

// Wipes the members and the name too, so it has to run before any field is filled in.
void TRaid::ClearInfo(TRaidInfo& info)
{
    info = TRaidInfo{};
    info.BytesPerSector = 512;
    info.ByteOrder = rboStandard;
}

// The nested kinds need two groups of their smallest size: 2 x 3 for RAID 50, 2 x 4 for RAID 60.
int32_t TRaid::GetMinimumDisks(TRaidType type)
{
    switch (type) {
        case rt4: case rt5: case rt1e: return 3;
        case rt6: case rt5e: case rt5ee: case rt01: case rt10: return 4;
        case rt50: return 6;
        case rt60: return 8;
        case rtJbod: return 1;
        default: return 2;
    }
}

// An empty list means that the kind has no order to choose, not that the order is unknown.
std::vector<TRaidBlockOrder> TRaid::GetBlockOrders(TRaidType type)
{
    switch (type) {
        case rt4: return {rboLeftParity, rboRightParity};
        case rt5: case rt50:
            return {rboLeftSynchronous, rboLeftAsynchronous, rboRightSynchronous, rboRightAsynchronous, rboHP};
        case rt6:
            return {rboLeftSynchronous,    rboLeftAsynchronous,    rboRightSynchronous,
                    rboRightAsynchronous,  rboLeftSynchronousQP,   rboLeftAsynchronousQP,
                    rboLeftSynchronousP_Q, rboLeftAsynchronousP_Q, rboHP};
        case rt60:
            return {rboLeftSynchronous,   rboLeftAsynchronous,   rboRightSynchronous,
                    rboRightAsynchronous, rboLeftAsynchronousQP, rboHP};
        case rt1e: return {rboNear, rboInterleaved, rboFar};
        case rt5e: case rt5ee:
            return {rboLeftSynchronous, rboLeftAsynchronous, rboRightSynchronous, rboRightAsynchronous};
        default: return {};
    }
}

// A known sector size is the sole candidate; zero or less means unknown and yields both common
// sizes.
std::vector<int32_t> TRaid::GetBytesPerSector(int32_t bytesPerSector)
{
    if (bytesPerSector <= 0) return {512, 4096};
    return {bytesPerSector};
}

std::vector<TRaidByteOrder> TRaid::GetByteOrders(TRaidByteOrder byteOrder)
{
    if (byteOrder == rboAuto) return {rboStandard, rbo4ByteReverse};
    return {byteOrder};
}

std::vector<bool> TRaid::GetAllParityGroupOffsets(TRaidType type)
{
    if (HasParityGroupOffset(type)) return {false, true};
    return {false};
}

// Candidate sizes in bytes, 16 KiB to 1 MiB by doubling; kinds without stripes get none, even with
// addSize given.
std::vector<int32_t> TRaid::GetAllBlockSizes(TRaidType type, bool includeRare, int32_t addSize)
{
    std::vector<int32_t> sizes;
    if (!IsStriped(type)) return sizes;
    const bool wide = type == rt5e || type == rt5ee || type == rt50 || type == rt60;
    if (includeRare) {
        if (!wide) sizes = {2048, 4096};
        sizes.push_back(8192);
    }
    for (int32_t s = 16384; s <= 1048576; s *= 2) sizes.push_back(s);
    if (includeRare) sizes.push_back(2097152);
    // The list is not kept sorted: an extra 98304 is put after 1048576, and only a size below the
    // first goes to the front.
    if (addSize > 0 && std::find(sizes.begin(), sizes.end(), addSize) == sizes.end()) {
        if (addSize < sizes.front()) sizes.insert(sizes.begin(), addSize);
        else sizes.push_back(addSize);
    }
    return sizes;
}

bool TRaid::HasDisksInGroup(TRaidType type) { return type == rt01 || type == rt10 || type == rt50 || type == rt60; }

// Group sizes that divide the disks evenly into at least two groups where the count allows it:
// RAID 50 on 12 disks gives 3, 4 and 6.
std::vector<int32_t> TRaid::GetDisksInGroup(TRaidType type, int32_t disks)
{
    if (!HasDisksInGroup(type)) return {disks};
    const int32_t smallest = type == rt50 ? 3 : type == rt60 ? 4 : 2;
    const int32_t largest = std::max(smallest, (disks + 1) / 2);
    std::vector<int32_t> result;
    for (int32_t g = smallest; g <= largest; ++g)
        if (disks % g == 0) result.push_back(g);
    // With 7 disks in RAID 50 neither 3 nor 4 divides evenly, so 4 is returned, as if one disk of
    // eight were absent. The result is thus never empty, which UpdateDisksCount relies on when it
    // takes front().
    if (result.empty()) result.push_back(largest);
    return result;
}

// The number of disks that share one parity set. RAID 01 and RAID 10 report the whole array here,
// although they have a group size.
int32_t TRaid::GetDisksInGroup(const TRaidInfo& info)
{
    if (info.RaidType == rt50 || info.RaidType == rt60) return info.DisksInGroup;
    return int32_t(info.Disks.size());
}

// Rounds up, so 7 disks in groups of 4 make 2 groups. Without a group size each disk counts as its
// own group.
int32_t TRaid::GetGroupCount(int32_t disks, int32_t disksInGroup)
{
    if (disksInGroup <= 0) return disks;
    return disks / disksInGroup + (disks % disksInGroup ? 1 : 0);
}

// A missing order or block size matters only for kinds that use one. Detectors may store -1 as the
// block size, which counts as unknown here.
bool TRaid::HasUndetectedFields(const TRaidInfo& info)
{
    if (info.RaidType == rtAuto) return true;
    if (info.BlockOrder == rboNone && HasBlockOrders(info.RaidType)) return true;
    return info.BlockSize <= 0 && HasBlockSizes(info.RaidType);
}

// Values below 2 are read as 2 for RAID 1E, which keeps the divisions in GetSize valid.
int32_t TRaid::GetCopies(const TRaidInfo& info)
{
    if (info.RaidType != rt1e) return 1;
    return info.Copies >= 2 ? info.Copies : 2;
}

// Member order counts: the same disks in another sequence make a different array. Uuid, ByteOrder
// and BytesPerSector take no part.
bool TRaid::Same(const TRaidInfo& a, const TRaidInfo& b)
{
    if (a.Manufacturer != b.Manufacturer || a.Status != b.Status || a.RaidType != b.RaidType ||
        a.BlockOrder != b.BlockOrder || a.BlockSize != b.BlockSize || a.DisksInGroup != b.DisksInGroup ||
        a.ParityGroupOffset != b.ParityGroupOffset || a.RotateParity != b.RotateParity ||
        a.RotateFirstParity != b.RotateFirstParity || a.Copies != b.Copies || a.Name != b.Name ||
        a.Size != b.Size || a.Disks.size() != b.Disks.size())
        return false;
    for (size_t i = 0; i < a.Disks.size(); ++i)
        if (a.Disks[i].DriveNumber != b.Disks[i].DriveNumber || a.Disks[i].Offset != b.Disks[i].Offset ||
            a.Disks[i].Size != b.Disks[i].Size)
            return false;
    return true;
}

// Fills up with blank members in two passes: to the kind's minimum, then to whole groups. RAID 50
// with 7 members and no group size gets 4 and grows to 8. The result tells only whether members
// were added, not whether the group size was set.
bool TRaid::UpdateDisksCount(TRaidInfo& info)
{
    bool appended = false;
    const auto minimum = size_t(GetMinimumDisks(info.RaidType));
    while (info.Disks.size() < minimum) {
        info.Disks.push_back({});
        appended = true;
    }
    if (info.DisksInGroup <= 0) info.DisksInGroup = GetDisksInGroup(info.RaidType, int32_t(info.Disks.size())).front();
    if (info.DisksInGroup > 0)
        while (info.Disks.size() % size_t(info.DisksInGroup) != 0) {
            info.Disks.push_back({});
            appended = true;
        }
    return appended;
}

bool TRaid::IsMemberPresent(int32_t driveNumber) { return !Drives.IsWrongNumber(driveNumber); }

// Usable bytes, built from the smallest member that has a drive number and a known size; 0 when no
// size can be given.
int64_t TRaid::GetSize(const TRaidInfo& info)
{
    const auto n = int64_t(info.Disks.size());
    int64_t min = 0;
    for (const TRaidDisk& d : info.Disks)
        if (d.DriveNumber >= 0 && d.Size > 0 && (min == 0 || d.Size < min)) min = d.Size;
    const int64_t g = GetGroupCount(int32_t(n), info.DisksInGroup);
    // Striped kinds use whole blocks of every member.
    const bool striped = IsStriped(info.RaidType) && info.BlockSize > 0;
    // A smallest member of 1000000 bytes with 64 KiB blocks counts as 983040, so three disks in
    // RAID 5 give 1966080.
    if (striped) min -= min % info.BlockSize;
    // Sizes from metadata may be anything: a product that does not fit is no size at all.
    auto times = [](int64_t a, int64_t b) {
        int64_t r = 0;
        return a < 0 || b < 0 || __builtin_mul_overflow(a, b, &r) ? int64_t(0) : r;
    };
    int64_t size = 0;
    switch (info.RaidType) {
        case rt0: size = times(min, n); break;
        case rt1:
            // The first present mirror sets the size, even if another is smaller; the minimum
            // remains when none is present.
            size = min;
            for (const TRaidDisk& d : info.Disks)
                if (IsMemberPresent(d.DriveNumber)) {
                    size = d.Size;
                    break;
                }
            break;
        case rt4: case rt5: size = times(min, n - 1); break;
        case rt6: case rt5ee: size = times(min, n - 2); break;
        case rt1e: {
            // With 5 blocks per member, 3 disks and 2 copies, near gives 15 / 2 = 7 blocks, while
            // the other orders give 5 / 2 * 3 = 6.
            const int64_t blocks = striped ? min / info.BlockSize : 0, copies = GetCopies(info);
            // Near copies share the rows; far and offset copies each take a share of every member.
            size = times(info.BlockOrder == rboNear ? times(blocks, n) / copies : times(blocks / copies, n),
                         info.BlockSize);
            break;
        }
        case rt01: size = times(min, info.DisksInGroup); break;
        case rt10: size = times(min, g); break;
        // Each group gives up one member to parity, or two in RAID 60: 6 disks in 2 groups leave 4
        // for data.
        case rt50: size = times(min, n - g); break;
        case rt60: size = times(min, n - 2 * g); break;
        case rtJbod:
            // Members without a drive still count if their size is known, since leaving one out
            // would shorten the span.
            for (const TRaidDisk& d : info.Disks)
                if (d.Size > 0 && __builtin_add_overflow(size, d.Size, &size)) return 0;
            break;
        default: size = 0;  // RAID 5E has no size rule: such an array is refused
    }
    // A mirror takes its member's size unchecked, so a negative one is cut to 0 here.
    return std::max<int64_t>(size, 0);
}

TRaidStatus TRaid::GetStatus(const TRaidInfo& info)
{
    const auto n = int32_t(info.Disks.size());
    if (n == 0) return rsUnknown;
    std::vector<bool> present(static_cast<size_t>(n));
    int32_t missing = 0;
    for (int32_t i = 0; i < n; ++i) {
        present[size_t(i)] = IsMemberPresent(info.Disks[size_t(i)].DriveNumber);
        if (!present[size_t(i)]) ++missing;
    }
    // With no member absent the kind is not looked at, so even an undetected one is reported as
    // good.
    if (missing == 0) return rsGood;

    const int32_t inGroup = info.DisksInGroup > 0 ? info.DisksInGroup : n;
    // The largest number of absent members in any one group examined; parity and mirror groups
    // fail one by one, not by the array's total.
    int32_t worst = 0;
    for (int32_t k = 0; k < std::max(1, n / inGroup); ++k) {
        int32_t count = 0;
        for (int32_t p = 0; p < inGroup; ++p) {
            const int32_t i = k * inGroup + p;
            // Positions beyond the list count as absent, which happens when the group size exceeds
            // the number of members.
            if (i >= n || !present[size_t(i)]) ++count;
        }
        worst = std::max(worst, count);
    }
    bool recoverable = false;
    switch (info.RaidType) {
        case rt1: recoverable = missing < n; break;
        // Six disks in groups of 3 survive the loss of members 0 and 3, one per group, but not of
        // 0 and 1.
        case rt4: case rt5: case rt5e: case rt5ee: case rt50: recoverable = worst <= 1; break;
        case rt6: case rt60: recoverable = worst <= 2; break;
        case rt1e: {
            // Every block pattern repeats within n blocks: each needs a present copy.
            const int32_t bps = info.BytesPerSector > 0 ? info.BytesPerSector : 512;
            // A block shorter than a sector would make the step below 0 and test the same place
            // each time; the array is then left as broken.
            if (info.BlockSize < bps) break;
            recoverable = true;
            // Asks the real mapping for one sector of each of the first n blocks: 64 KiB blocks
            // with 512-byte sectors give sectors 0, 128, 256 and so on. An empty plan means that
            // no copy could be used.
            for (int32_t i = 0; i < n && recoverable; ++i) {
                const TRaidReadBlocks plan =
                    GetReadBlocks(info, int64_t(i) * (info.BlockSize / bps), 1, bps);
                recoverable = !plan.empty() && IsMemberPresent(plan.front().DriveNumber);
            }
            break;
        }
        case rt01:
            // The mapping takes any present member of a stripe position's mirrors.
            recoverable = info.DisksInGroup >= 1;
            for (int32_t p = 0; p < info.DisksInGroup && recoverable; ++p) {
                bool any = false;
                // Mirrors of position p lie one group size apart. With 4 disks in groups of 2,
                // losing 0 and 3 is survivable, losing 0 and 2 is not.
                for (int32_t i = p; i < n && !any; i += info.DisksInGroup) any = present[size_t(i)];
                recoverable = any;
            }
            break;
        // Each group holds copies of the same data, so one member left in every group is enough.
        case rt10: recoverable = worst < inGroup; break;
        default: break;
    }
    return recoverable ? rsRecoverable : rsBroken;
}

// Both tables are indexed by the enum's value, so a new kind needs an entry at the same place in
// each. An empty description adds no brackets: RAID 4 stays plain.
std::string TRaid::GetType(TRaidType type, bool useUnknown, bool withInfo)
{
    static const char* const names[] = {"",        "RAID 0",  "RAID 1",   "RAID 4",  "RAID 5",
                                        "RAID 6",  "RAID 1E", "RAID 5E",  "RAID 5EE", "RAID 01",
                                        "RAID 10", "RAID 50", "RAID 60",  "JBOD"};
    static const char* const infos[] = {"", "Stripe", "Mirror", "", "Parity", "Dual parity", "", "", "",
                                        "Mirror of stripes", "Stripe of mirrors", "Stripe of RAID 5",
                                        "Stripe of RAID 6", "Spanned volume"};
    if (type > rtJbod) return {};
    if (type == rtAuto) return useUnknown ? Lang_e_Raid[9] : Lang_e_Raid[10];
    std::string text = names[type];
    if (withInfo && *infos[type]) text += std::string(" (") + infos[type] + ")";
    return text;
}

std::string TRaid::GetStatus(TRaidStatus status)
{
    switch (status) {
        case rsGood: return Lang_e_Raid[12];
        case rsRecoverable: return Lang_e_Raid[13];
        case rsBroken: return Lang_e_Raid[14];
        default: return {};
    }
}

// The table follows the enum's order with rboHP last; the empty first entry only keeps the indexes
// aligned, as rboNone is answered before.
std::string TRaid::GetBlockOrder(TRaidBlockOrder order)
{
    if (order == rboNone) return Lang_e_Raid[8];
    static const char* const names[] = {"",
                                        "Near",
                                        "Interleaved",
                                        "Far",
                                        "Left Parity",
                                        "Right Parity",
                                        "Left Synchronous",
                                        "Left Asynchronous",
                                        "Right Synchronous",
                                        "Right Asynchronous",
                                        "Left Synchronous QP",
                                        "Left Asynchronous QP",
                                        "Right Synchronous QP",
                                        "Right Asynchronous QP",
                                        "Left Synchronous P+Q",
                                        "Left Asynchronous P+Q",
                                        "Hewlett Packard"};
    return order <= rboHP ? names[order] : std::string();
}

// Tells an order that is still unknown from a kind that has none; GetBlockOrder alone gives both
// the same text.
std::string TRaid::GetBlockOrderForProperties(TRaidType type, TRaidBlockOrder order)
{
    return order == rboNone && HasBlockOrders(type) ? Lang_e_Raid[9] : GetBlockOrder(order);
}

std::string TRaid::GetByteOrder(TRaidByteOrder order)
{
    switch (order) {
        case rboAuto: return Lang_e_Raid[10];
        case rboStandard: return Lang_e_Raid[32];
        case rbo4ByteReverse: return Lang_e_Raid[33];
        default: return {};
    }
}

// A negative filesInRoot means that the count is not known and leaves it out; zero is shown.
// Without a recognised file system the count is ignored.
std::string TRaid::GetDriveCaption(const TDriveInfo& drive, int32_t filesInRoot)
{
    std::string caption = drive.Caption;
    const std::string size = FormatSize(drive.SectorsCount * int64_t(drive.BytesPerSector > 0 ? drive.BytesPerSector : 512));
    std::string detail = size;
    if (drive.FileSystem != fsUnknown) {
        caption = TrimText(caption + " " + TDrives::GetSystemNameBySystem(drive.FileSystem, false));
        if (filesInRoot >= 0) detail = FormatLang(Lang_e_Raid[15], size, FormatThousands(filesInRoot));
    }
    return caption + " (" + detail + ")";
}
