// The RAID wizard's rules that need no widget: the page flow per method, the
// progress display's arithmetic, which found configurations the list keeps,
// the makers tree and its checks, the volumes' root-file trees, and the
// members of built arrays across a change of the drive list.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "engine/base/e_uFileInfo.h"
#include "engine/raid/e_uRaid.h"
#include "engine/raid/e_uRaidSearch.h"
#include "exe/wizards/uMasterLogic.h"

enum TRaidAnalyseType : uint8_t { ratSearchAuto, ratSearchVendor, ratBuildManual, ratAutodetected };

enum TRaidPage : int {
    rpWelcome = 0,
    rpAnalyseType = 1,
    rpSelectDrives = 2,
    rpVendor = 3,
    rpManual = 4,
    rpProgress = 5,
    rpResult = 6
};
constexpr int RAID_PAGE_COUNT = 7;

// What Next does on a page: show another page, show the progress page and
// search, build the arrays and close, or nothing.
enum TRaidNextAction : uint8_t { rnaShow, rnaSearch, rnaBuild, rnaNone };
struct TRaidNextStep {
    TRaidNextAction Action = rnaNone;
    int Page = -1;  // the page shown (rnaShow, rnaSearch)
};
TRaidNextStep RaidNextStep(int page, TRaidAnalyseType method, bool manualHasAutomaticMode);
// The page Back goes to; the page itself when Back stays.
int RaidBackPage(int page, TRaidAnalyseType method);
// Where a search ends: the result page when something was found, else the
// member page (searches) or the manual page (manual, autodetected).
int RaidPageAfterSearch(bool found, TRaidAnalyseType method);

struct TRaidButtons {
    bool BackVisible = true;
    bool BackEnabled = true;
    bool NextEnabled = true;
    bool NextIsFinish = false;
    std::string HelpTopic;
};
TRaidButtons RaidPageButtons(int page, bool editing);

// The search progress display: a bar of 0..100 that never moves back, and
// the elapsed time without the pauses (a question shown, for instance).
class TRaidProgressDisplay {
public:
    explicit TRaidProgressDisplay(TMasterClock clock = SteadyClockMs) : FClock(std::move(clock)) {}
    // A new search: the bar at 0 and the clock started.
    void Start();
    // True when the display moved (the bar only grows).
    bool Changed(double position);
    void Pause();
    void Continue();
    int Bar() const { return FLastBar < 0 ? 0 : FLastBar; }
    int Percent() const { return FPercent; }
    int64_t ElapsedSeconds() const;

private:
    TMasterClock FClock;
    int FLastBar = -1;
    int FPercent = 0;
    int64_t FStart = 0;
    int64_t FPausedAt = -1;
};

// The drive numbers of an array's members in column order.
std::vector<int32_t> RaidDriveNumbers(const TRaidInfo& info);
// Two lists of the same, non-zero length with equal elements in order.
bool SameNumbers(const std::vector<int32_t>& a, const std::vector<int32_t>& b);
// Adds a found configuration to the list unless it repeats one there: the
// same kind on the same members in the same order, where the kept one is not
// broken or the new one is. Of two such, the better-scoring stays in place.
enum TRaidAddResult : uint8_t { rarAdded, rarReplaced, rarDropped };
// `at` receives the index of the entry added or replaced.
TRaidAddResult AddFoundRaid(TRaidsFound& list, const TRaidFound& found, size_t* at = nullptr);
// Indices of the list, best score first (equal scores in list order).
std::vector<size_t> RankedRaids(const TRaidsFound& list);

// The makers tree: maker, layout, block size. A parent is checked exactly
// when one of its children is; a change goes down to every descendant.
class TRaidVendorTree {
public:
    struct TNode {
        int Parent = -1;
        int Level = 0;  // 0 maker, 1 layout, 2 block size
        size_t Vendor = 0;
        size_t Layout = 0;
        int32_t BlockSize = -1;
        bool Checked = false;
        std::vector<int> Children;
        std::string Text;
    };

    void Fill(const TRaidVendorInfos& vendors, const std::set<TRaidManufacturer>& autodetected);
    void SetChecked(int node, bool checked);
    void CheckAll(bool checked);
    // Every leaf inverted, then the parents follow their children.
    void Invert();
    bool AnyChecked() const;
    bool AnyUnchecked() const;
    // The checked layouts merged per kind and parity rotation.
    TRaidVendorTypes GetCheckedRaids() const;
    const std::vector<TNode>& Nodes() const { return FNodes; }
    const TRaidVendorInfos& Vendors() const { return FVendors; }

private:
    void SetDown(int node, bool checked);
    void UpdateUp(int node);
    TRaidVendorInfos FVendors;
    std::vector<TNode> FNodes;
};

// A volume's root listing as a tree: the entries under the root key, then
// the entries under each folder's FirstCluster, each entry once however the
// parents loop; cost in proportion to the entries.
struct TRootFileNode {
    size_t File = 0;  // index into the listing
    int Parent = -1;  // index of the parent node, -1 at the top
};
std::vector<TRootFileNode> BuildRootFileTree(const TFileArray& files);

// Members of arrays by drive identity, so that removing a drive from the list
// (which moves every later drive down one number) cannot leave them stale.
struct TRaidMemberIds {
    std::vector<std::vector<uint64_t>> Ids;  // per array, per member; 0 for a missing member
};
TRaidMemberIds MemberIdentities(const TRaidsFound& raids);
// Back to drive numbers of the current list; members gone become missing.
void RestoreMembers(TRaidsFound& raids, const TRaidMemberIds& ids);

// One line of the test dump per configuration: LEVEL,BLOCK,ORDER,SCORE,STATUS
// where ORDER is the block order and the members' drive numbers.
std::string RaidCandidateLine(const TRaidFound& found);
