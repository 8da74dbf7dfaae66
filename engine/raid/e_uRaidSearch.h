// The RAID parameter search: when the members of an array are known but not
// its layout, every layout of the given families is assembled in turn and
// scored by reading the first sectors of files through the file systems found
// on it. Files whose first bytes look like what their extension promises make
// a high score.
//
// The search runs on the GUI thread while IsAnalysing is set; clearing the
// flag stops it at its next test (after every layout, in every file batch and
// while member orders are made).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "engine/base/RaidInfo.h"
#include "engine/e_uTypes.h"
#include "engine/raid/e_uRaid.h"

// One layout family to try: every combination of its lists is one candidate.
struct TRaidVendorType {
    TRaidType RaidType = rtAuto;
    std::vector<TRaidBlockOrder> BlockOrders;  // rboNone for kinds without orders
    std::vector<int32_t> BlockSizes;           // bytes
    std::vector<int32_t> DefaultBlockSizes;    // the family's usual sizes, for display only
    std::vector<bool> ParityGroupOffsets;      // RAID 50 and 60 only; empty = {false}
    int32_t RotateParity = 0;
    int32_t RotateFirstParity = 0;
    std::vector<int32_t> BytesPerSector;
    std::vector<TRaidByteOrder> ByteOrders;
};
using TRaidVendorTypes = std::vector<TRaidVendorType>;

// The layouts one controller maker uses.
struct TRaidVendorInfo {
    TRaidManufacturer Manufacturer = rmUnknown;
    TRaidVendorTypes Raids;
};
using TRaidVendorInfos = std::vector<TRaidVendorInfo>;

// The table of makers and their layouts, in a fixed order (Adaptec first).
TRaidVendorInfos FillRaidVendors();

// What the wizard's page fixed of a layout; what it left open is searched.
struct TRaidSearchChoice {
    TRaidType RaidType = rtAuto;            // rtAuto: every kind the member count allows
    TRaidBlockOrder BlockOrder = rboNone;   // rboNone (or an order the kind lacks): every order of the kind
    int32_t BlockSize = -1;                 // 0 or less: the kind's common sizes
    bool DetectParityGroupOffset = true;    // RAID 50 and 60
    bool ParityGroupOffset = false;
    int32_t RotateParity = 0;
    int32_t RotateFirstParity = 0;
    int32_t BytesPerSector = -1;            // 0 or less: 512, then 4096
    TRaidByteOrder ByteOrder = rboAuto;     // rboAuto: standard, then 4-byte reverse
};

// Member orders: indices into the member list.
using TDiskNumbers = std::vector<std::vector<int32_t>>;

// The running counters of a search.
struct TFindRaids {
    int64_t TotalVariants = 0;
    int64_t CurrentVariant = 0;
    int32_t DrivesTotal = 0;
    int32_t DriveCurrent = 0;
    int32_t FilesSignaturesTotal = 0;
    int32_t FilesSignaturesFailed = 0;
    int32_t FilesGeneralTotal = 0;
    int32_t FilesGeneralFailed = 0;
};

using TOnRaidFound = std::function<void(const TRaidFound& found)>;
using TOnSearchProgress = std::function<void(double position)>;

class TRaidSearch {
public:
    // Orders are never made beyond this many.
    static constexpr size_t kMaxOrders = 1000000;
    // A score below this marks a layout as broken.
    static constexpr double kGoodScore = 0.65;

    // The kinds to try for a choice: for rtAuto every kind the member count allows, else the kind itself.
    static std::vector<TRaidType> GetRaidVariants(TRaidType type, const std::vector<TRaidDisk>& disks);
    // One family per kind of GetRaidVariants(rtAuto): its orders, its common block sizes, 512-byte sectors.
    static TRaidVendorTypes AutomaticFamilies(const std::vector<TRaidDisk>& disks);
    // The families of a search, the one place they are made: one per kind the
    // choice leaves (its orders and block sizes as fixed or all), repeated
    // once per sector size and byte order the choice leaves open, cheapest
    // first: every kind at 512-byte sectors in standard order, then at 4096,
    // then both sizes again with every 4-byte group reversed. The automatic
    // search passes a choice that fixes nothing.
    static TRaidVendorTypes SearchFamilies(const TRaidSearchChoice& choice, const std::vector<TRaidDisk>& disks);
    // The choice a layout record makes: its open fields (rtAuto, rboNone, a
    // block size or sector size of 0 or less, rboAuto) are left to the search.
    static TRaidSearchChoice ChoiceOf(const TRaidInfo& info, bool detectParityGroupOffset);
    // The same passes over given layouts (the makers' search).
    static TRaidVendorTypes SearchFamilies(const TRaidVendorTypes& layouts, int32_t bytesPerSector,
                                           TRaidByteOrder byteOrder);
    // The member orders to try: the given order alone, or every order (the
    // given one first), without orders that only swap missing members.
    static TDiskNumbers GetDiskOrders(const std::vector<TRaidDisk>& disks, bool detectOrder,
                                      size_t limit = kMaxOrders);
    // The status a scored candidate is reported with: broken below the good
    // score or when the members cannot give every byte, else what the members give.
    static TRaidStatus CandidateStatus(const TRaidInfo& info, double recoverability);
    // The data offsets to try for members given without one (every present
    // member's Offset 0): the one md metadata left on a member names, else
    // the common offsets at which a member shows a volume's or a partitioned
    // disk's start, lowest first. Empty: keep the given offsets.
    static std::vector<int64_t> LearnDataOffsets(const std::vector<TRaidDisk>& disks);
    // The drives among `drives` whose content marks them as the members of one
    // array when no metadata does: drives of one size where, at one of the
    // common data offsets, one shows the start of a volume that does not fill
    // it and the others data that starts nothing. The largest such set, in
    // drive order; empty when nothing marks any. Reads a few sectors per
    // drive and offset.
    static std::vector<int32_t> MembersByContent(const std::vector<int32_t>& drives);
    // The share of a candidate's structures that held; 1 when none was checked.
    static double StructureShare(const TRaidFound& found);
    // More than one structure in fifty failed: the layout is not good, whatever its files scored.
    static bool StructuresContradict(const TRaidFound& found);
    // Reads the parity rows of a RAID 5 or 6 layout from its members into
    // ParityChecked and ParityFailed: the first sectors of up to kParityRows
    // rows spread over the members, where P must be the XOR of the row's data
    // and (RAID 6) Q its Reed-Solomon syndrome, as md computes it. Rows that
    // are zero throughout are not counted; other kinds, or a missing member,
    // check nothing. The check ends early once the parity contradicts the
    // layout in kParityProof rows.
    void CheckParity(TRaidFound& found);
    // The share of parity rows that held; 1 when none was checked.
    static double ParityShare(const TRaidFound& found);
    // More than one parity row in ten failed: the members are not laid out so.
    static bool ParityContradicts(const TRaidFound& found);
    static constexpr int32_t kParityRows = 256;
    static constexpr int32_t kParityProof = 8;
    // Whether a layout is one md names (of RAID 6 block orders: md's four);
    // of layouts that read alike, that one is shown.
    static bool MdNamesLayout(const TRaidInfo& info);
    // Rank of two candidates: higher score first, then more structures held,
    // then a layout md names before one it does not.
    static bool RanksBefore(const TRaidFound& a, const TRaidFound& b);
    // Whether FindRaids learns the data offset of members given with none (on by default).
    void SetLearnOffsets(bool learn) { FLearnOffsets = learn; }

    // Tries every combination of the families over the members in the
    // caller's order (a missing member has DriveNumber -1). disksInGroup above
    // 0 fixes the group size. Good candidates go to onFound at once; per family
    // a poor candidate overtaken by a better poor one goes with CanShow false,
    // and the best poor one at the family's end when no good one turned up.
    // A combination that differs from one tried before only in its sector
    // size, and shows the same volumes at the same bytes, reads what that one
    // read: it is counted as tried but not scored again. Once a good candidate
    // in standard byte order was reported, families that only reverse the
    // byte order are not tried (TotalVariants shrinks by their count).
    void FindRaids(const TRaidVendorTypes& families, const std::vector<TRaidDisk>& disks, int32_t disksInGroup,
                   bool detectOrder, const TOnRaidFound& onFound, const TOnSearchProgress& onProgress);

    // Scores a candidate whose volumes are in Drives: Recoverability from the
    // files read through them (live files of two sectors or more, neither
    // compressed nor encrypted), times the share of the volumes' structures
    // that held (StructuresChecked, StructuresFailed) and the share of parity
    // rows that held (ParityChecked, ParityFailed, as left); false when the search
    // was stopped meanwhile.
    bool Score(TRaidFound& candidate);
    // Counts one tested file: its lower-case extension with the dot and the
    // two sectors from the one before the file's first data sector.
    void TestFile(const std::string& ext, const TByteDynArray& buffer, int32_t bytesPerSector);
    // The score the counters give.
    double Recoverability() const;

    const TFindRaids& Counters() const { return FCounters; }
    // Why the last search ended early; empty when it ran its course or was stopped.
    const std::string& Failure() const { return FFailure; }

private:
    void Progress(double position);

    TFindRaids FCounters;
    std::string FFailure;
    TOnSearchProgress FOnProgress;
    double FLastProgress = 0;
    bool FLearnOffsets = true;
    // Member bytes CheckParity read, by drive, byte and length: every
    // order and level of one search reads the same rows.
    std::map<std::tuple<int32_t, int64_t, int64_t>, std::vector<uint8_t>> FParitySlices;
};

// The candidates a search reported, best first. A candidate with exactly the
// layout of a kept one replaces it when it scores higher; any other is kept,
// so a later, better layout of the same kind on the same disks is never hidden.
class TRaidCandidates {
public:
    void Add(const TRaidFound& found);
    // Highest score first; equal scores: more structures held first, then the order they were found in.
    std::vector<TRaidFound> Ranked() const;
    size_t Count() const { return FFound.size(); }

private:
    std::vector<TRaidFound> FFound;
};
