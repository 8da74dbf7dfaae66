/*
 * Decides what the RAID wizard does next and keeps its data straight without touching a widget.
 * The page functions are pure: they map a page number and the chosen method to a step, a page or a
 * button state. The progress display and the makers tree keep state of their own, so Start
 * precedes the first Changed, and Fill precedes any check. Found arrays enter a list through
 * AddFoundRaid and are read in RankedRaids order, which leaves the list itself unsorted.
 * MemberIdentities, RestoreMembers and RaidCandidateLine also read the global Drives list; the
 * first two bracket a change of that list.
 */
#include "exe/raid/uRaidMasterLogic.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "engine/drives/e_uDrives.h"
#include "engine/base/e_uFileInfo.h"
#include "engine/raid/e_uRaidVendors.h"
#include "foundation/uFunctions.h"

// The vendor search passes through two pages, rpVendor and then rpSelectDrives, while the
// automatic search goes straight to rpSelectDrives. The progress page falls to the default, so
// Next does nothing while a search runs.
TRaidNextStep RaidNextStep(int page, TRaidAnalyseType method, bool manualHasAutomaticMode)
{
    switch (page) {
        case rpWelcome: return {rnaShow, rpAnalyseType};
        case rpAnalyseType:
            switch (method) {
                case ratSearchVendor: return {rnaShow, rpVendor};
                case ratBuildManual:
                case ratAutodetected: return {rnaShow, rpManual};
                default: return {rnaShow, rpSelectDrives};
            }
        case rpSelectDrives: return {rnaSearch, rpProgress};
        case rpVendor: return {rnaShow, rpSelectDrives};
        // With an automatic mode among the manual parameters there is still something to find, so
        // a search comes first; fully given parameters are built at once.
        case rpManual: return manualHasAutomaticMode ? TRaidNextStep{rnaSearch, rpProgress} : TRaidNextStep{rnaBuild, -1};
        case rpResult: return {rnaBuild, -1};
        default: return {rnaNone, -1};
    }
}

// Retraces RaidNextStep but skips the progress page: from the result page Back lands on the page
// that started the search. A page with no way back returns itself, which callers can compare with
// the page they passed.
int RaidBackPage(int page, TRaidAnalyseType method)
{
    const bool search = method == ratSearchAuto || method == ratSearchVendor;
    switch (page) {
        case rpAnalyseType: return rpWelcome;
        case rpSelectDrives:
            if (method == ratSearchAuto) return rpAnalyseType;
            if (method == ratSearchVendor) return rpVendor;
            return page;
        case rpVendor:
        case rpManual: return rpAnalyseType;
        case rpProgress:
        case rpResult: return search ? rpSelectDrives : rpManual;
        default: return page;
    }
}

// Picks the same page as Back from the result page, so a failed search leaves the user where the
// inputs can be changed.
int RaidPageAfterSearch(bool found, TRaidAnalyseType method)
{
    if (found) return rpResult;
    return method == ratSearchAuto || method == ratSearchVendor ? rpSelectDrives : rpManual;
}

TRaidButtons RaidPageButtons(int page, bool editing)
{
    // Indexed by TRaidPage value, so the order here must follow that enum, and a new page needs
    // its topic at the same position. The progress and result pages share one topic.
    static const char* const topics[] = {"raid_introduction.htm", "raid_method.htm",   "raid_automatic.htm",
                                         "raid_manufacturer.htm", "raid_manual.htm",   "raid_results.htm",
                                         "raid_results.htm"};
    TRaidButtons b;
    b.HelpTopic = page >= 0 && page < RAID_PAGE_COUNT ? topics[page] : "main_about.htm";
    if (page == rpWelcome) b.BackVisible = false;
    if (page == rpManual && editing) b.BackVisible = false;
    if (page == rpProgress) b.BackEnabled = b.NextEnabled = false;
    if (page == rpResult) b.NextIsFinish = true;
    return b;
}

void TRaidProgressDisplay::Start()
{
    // -1 lies below every bar value, so the Changed(0) below is accepted and puts the bar at 0
    // even after an earlier search reached 100. Clearing FPausedAt drops a pause left over from
    // that search.
    FLastBar = -1;
    FPercent = 0;
    FPausedAt = -1;
    Changed(0);
    FStart = FClock();
}

// Works in whole percent, cut rather than rounded: after 0.452 sets the bar to 45, 0.456 also
// gives 45 and returns false, so callers can skip the repaint. 100 appears only when the position
// reaches 1.
bool TRaidProgressDisplay::Changed(double position)
{
    // NaN passes through clamp unchanged, and converting it to int is undefined, so it is replaced
    // first.
    if (std::isnan(position)) position = 0;
    position = std::clamp(position, 0.0, 1.0);
    const int bar = int(std::trunc(position * 100));
    if (bar <= FLastBar) return false;
    FLastBar = bar;
    FPercent = int(std::trunc(position * 100));
    return true;
}

void TRaidProgressDisplay::Pause()
{
    // A second Pause without a Continue keeps the first moment, so nested questions count as one
    // pause. Negative values mean "not paused", which relies on a clock that never returns one.
    if (FPausedAt < 0) FPausedAt = FClock();
}

// Moves the start forward by the length of the pause. Started at 1000 ms, paused at 5000 and
// continued at 8000, FStart becomes 4000; at 10000 the elapsed time is 6 s, the 4 s before the
// pause plus the 2 s after.
void TRaidProgressDisplay::Continue()
{
    if (FPausedAt < 0) return;
    // The pause is not counted.
    FStart += FClock() - FPausedAt;
    FPausedAt = -1;
}

int64_t TRaidProgressDisplay::ElapsedSeconds() const
{
    // During a pause the time is read as of its start, so the display stands still.
    const int64_t now = FPausedAt >= 0 ? FPausedAt : FClock();
    return std::max<int64_t>(0, (now - FStart) / 1000);
}

std::vector<int32_t> RaidDriveNumbers(const TRaidInfo& info)
{
    std::vector<int32_t> numbers;
    numbers.reserve(info.Disks.size());
    for (const TRaidDisk& d : info.Disks) numbers.push_back(d.DriveNumber);
    return numbers;
}

// Empty lists never match, so arrays without members are not taken for repeats of each other.
bool SameNumbers(const std::vector<int32_t>& a, const std::vector<int32_t>& b)
{
    return !a.empty() && a == b;
}

// Compares with the kept entries in list order and stops at the first match. On equal scores the
// kept entry wins and the new one is dropped; `at` is then left unwritten, so callers must look at
// the result before using it.
TRaidAddResult AddFoundRaid(TRaidsFound& list, const TRaidFound& found, size_t* at)
{
    const bool newBroken = TRaid::IsRaidBroken(found.Info);
    const std::vector<int32_t> numbers = RaidDriveNumbers(found.Info);
    for (TRaidFound& kept : list) {
        if (kept.Info.RaidType != found.Info.RaidType) continue;
        // A sound newcomer is not measured against a broken entry: it skips it and, if nothing
        // else matches, is added beside it.
        if (TRaid::IsRaidBroken(kept.Info) && !newBroken) continue;
        if (!SameNumbers(numbers, RaidDriveNumbers(kept.Info))) continue;
        // Two layouts of one kind on the same members: the better one stays.
        if (found.Recoverability > kept.Recoverability) {
            // Read before the assignment overwrites the entry: a configuration already on show
            // must not vanish because its better replacement is not marked for showing.
            const bool wasShown = kept.CanShow;
            kept = found;
            kept.CanShow = kept.CanShow || wasShown;
            if (at) *at = size_t(&kept - list.data());
            return rarReplaced;
        }
        return rarDropped;
    }
    list.push_back(found);
    if (at) *at = list.size() - 1;
    return rarAdded;
}

// Sorts indices, not entries, so positions handed out by AddFoundRaid stay valid. The stable sort
// keeps list order where RanksBefore prefers neither.
std::vector<size_t> RankedRaids(const TRaidsFound& list)
{
    std::vector<size_t> order(list.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Equal scores: the layout under which more structures across the members held comes first.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return TRaidSearch::RanksBefore(list[a], list[b]); });
    return order;
}

// Lays the nodes out parent first: a maker with one layout of two block sizes takes 0, 1, 2 and 3,
// and the next maker starts at 4. Links are indices because push_back may move the nodes. The
// vendors are copied so that each node's Vendor and Layout keep pointing at the data
// GetCheckedRaids reads later.
void TRaidVendorTree::Fill(const TRaidVendorInfos& vendors, const std::set<TRaidManufacturer>& autodetected)
{
    FVendors = vendors;
    FNodes.clear();
    for (size_t v = 0; v < FVendors.size(); ++v) {
        TNode maker;
        maker.Level = 0;
        maker.Vendor = v;
        maker.Text = " " + TRaidVendors::GetName(FVendors[v].Manufacturer);
        const int makerIndex = int(FNodes.size());
        FNodes.push_back(maker);
        for (size_t l = 0; l < FVendors[v].Raids.size(); ++l) {
            const TRaidVendorType& t = FVendors[v].Raids[l];
            TNode layout;
            layout.Parent = makerIndex;
            layout.Level = 1;
            layout.Vendor = v;
            layout.Layout = l;
            layout.Text = " " + TRaid::GetType(t.RaidType, true, true);
            const int layoutIndex = int(FNodes.size());
            FNodes[size_t(makerIndex)].Children.push_back(layoutIndex);
            FNodes.push_back(layout);
            for (int32_t size : t.BlockSizes) {
                TNode node;
                node.Parent = layoutIndex;
                node.Level = 2;
                node.Vendor = v;
                node.Layout = l;
                node.BlockSize = size;
                node.Text = " " + FormatSize(size);
                // The child's index is the size before the push_back that follows, so these two
                // lines must keep their order.
                FNodes[size_t(layoutIndex)].Children.push_back(int(FNodes.size()));
                FNodes.push_back(node);
            }
        }
        // Runs once the maker's whole subtree exists; earlier, the check would miss nodes added
        // afterwards.
        if (autodetected.count(FVendors[v].Manufacturer)) SetChecked(makerIndex, true);
    }
}

// Sets the node and its descendants only; the ancestors are left to UpdateUp, which SetChecked
// calls next.
void TRaidVendorTree::SetDown(int node, bool checked)
{
    // Iterative: the tree is three levels deep, but nothing here relies on it.
    std::vector<int> stack = {node};
    while (!stack.empty()) {
        const int n = stack.back();
        stack.pop_back();
        FNodes[size_t(n)].Checked = checked;
        for (int c : FNodes[size_t(n)].Children) stack.push_back(c);
    }
}

// Recomputes each ancestor from its direct children, nearest first, since each step reads the
// result of the one before. Unchecking the last checked size of a layout thus clears the layout,
// and the maker too if no other layout is checked.
void TRaidVendorTree::UpdateUp(int node)
{
    for (int p = FNodes[size_t(node)].Parent; p >= 0; p = FNodes[size_t(p)].Parent) {
        bool any = false;
        for (int c : FNodes[size_t(p)].Children) any = any || FNodes[size_t(c)].Checked;
        FNodes[size_t(p)].Checked = any;
    }
}

void TRaidVendorTree::SetChecked(int node, bool checked)
{
    // An index outside the tree, such as -1 for no node, is ignored.
    if (node < 0 || size_t(node) >= FNodes.size()) return;
    SetDown(node, checked);
    UpdateUp(node);
}

void TRaidVendorTree::CheckAll(bool checked)
{
    for (TNode& n : FNodes) n.Checked = checked;
}

void TRaidVendorTree::Invert()
{
    for (TNode& n : FNodes)
        if (n.Children.empty() && n.Level > 0) n.Checked = !n.Checked;
    // Parents follow, deepest first: layouts with sizes, then makers.
    for (int level = 1; level >= 0; --level)
        for (TNode& n : FNodes) {
            // A layout without sizes is a leaf that was just inverted; recomputing it from no
            // children would always clear it. Level 1 goes before level 0 because makers read
            // their layouts' new checks.
            if (n.Level != level || n.Children.empty()) continue;
            bool any = false;
            for (int c : n.Children) any = any || FNodes[size_t(c)].Checked;
            n.Checked = any;
        }
}

bool TRaidVendorTree::AnyChecked() const
{
    return std::any_of(FNodes.begin(), FNodes.end(), [](const TNode& n) { return n.Checked; });
}

// Parents count as well, but an unchecked parent has only unchecked children, so they do not
// change the answer. An empty tree gives false here and in AnyChecked.
bool TRaidVendorTree::AnyUnchecked() const
{
    return std::any_of(FNodes.begin(), FNodes.end(), [](const TNode& n) { return !n.Checked; });
}

// Walks the checked makers and layouts and folds those with the same kind and parity rotation into
// one entry, whichever maker they come from. Offsets, orders and sizes are joined without
// duplicates, so a search does not try the same combination twice for two makers.
TRaidVendorTypes TRaidVendorTree::GetCheckedRaids() const
{
    TRaidVendorTypes result;
    for (const TNode& maker : FNodes) {
        // A maker is checked whenever one of its layouts is, so skipping an unchecked one loses
        // nothing.
        if (maker.Level != 0 || !maker.Checked) continue;
        for (int li : maker.Children) {
            const TNode& layoutNode = FNodes[size_t(li)];
            if (!layoutNode.Checked) continue;
            const TRaidVendorType& t = FVendors[layoutNode.Vendor].Raids[layoutNode.Layout];
            auto entry = std::find_if(result.begin(), result.end(), [&](const TRaidVendorType& e) {
                return e.RaidType == t.RaidType && e.RotateParity == t.RotateParity;
            });
            if (entry == result.end()) {
                TRaidVendorType e;
                e.RaidType = t.RaidType;
                e.RotateParity = t.RotateParity;
                e.BytesPerSector = TRaid::GetBytesPerSector(-1);
                e.ByteOrders = {rboStandard};
                result.push_back(e);
                // push_back may move the elements, so the iterator is taken again instead of
                // reusing the old one.
                entry = std::prev(result.end());
            }
            for (bool offset : t.ParityGroupOffsets)
                if (std::find(entry->ParityGroupOffsets.begin(), entry->ParityGroupOffsets.end(), offset) ==
                    entry->ParityGroupOffsets.end())
                    entry->ParityGroupOffsets.push_back(offset);
            for (TRaidBlockOrder o : t.BlockOrders)
                if (std::find(entry->BlockOrders.begin(), entry->BlockOrders.end(), o) == entry->BlockOrders.end())
                    entry->BlockOrders.push_back(o);
            for (int si : layoutNode.Children) {
                const TNode& sizeNode = FNodes[size_t(si)];
                if (!sizeNode.Checked) continue;
                auto& sizes = entry->BlockSizes;
                if (std::find(sizes.begin(), sizes.end(), sizeNode.BlockSize) != sizes.end()) continue;
                const bool isDefault = std::find(t.DefaultBlockSizes.begin(), t.DefaultBlockSizes.end(),
                                                 sizeNode.BlockSize) != t.DefaultBlockSizes.end();
                // Default sizes go to the front, the others to the end. With 16K, 64K and 128K
                // checked and 64K the default, the list grows as 16K, then 64K 16K, then 64K 16K
                // 128K.
                if (isDefault) sizes.insert(sizes.begin(), sizeNode.BlockSize);
                else sizes.push_back(sizeNode.BlockSize);
                if (isDefault &&
                    std::find(entry->DefaultBlockSizes.begin(), entry->DefaultBlockSizes.end(), sizeNode.BlockSize) ==
                        entry->DefaultBlockSizes.end())
                    entry->DefaultBlockSizes.push_back(sizeNode.BlockSize);
            }
        }
    }
    // Layouts that list no orders or no block sizes would leave these lists empty; one placeholder
    // value keeps at least one element in each.
    for (TRaidVendorType& e : result) {
        if (e.BlockOrders.empty()) e.BlockOrders = {rboNone};
        if (e.BlockSizes.empty()) e.BlockSizes = {-1};
    }
    return result;
}

// Indexes the entries by parent key, then expands keys from a queue that grows while it is read.
// Parents always come before their children in the result, so a view can be built in one pass. For
// a folder at the root and a file inside it the nodes are {folder, -1} and {file, 0}. Entries
// whose parent chain never reaches the root are left out.
std::vector<TRootFileNode> BuildRootFileTree(const TFileArray& files)
{
    std::vector<TRootFileNode> nodes;
    std::unordered_multimap<int64_t, size_t> byParent;
    byParent.reserve(files.size());
    for (size_t i = 0; i < files.size(); ++i) byParent.emplace(files[i].ParentCluster, i);
    std::vector<bool> placed(files.size(), false);
    // Breadth first from the root key; an entry is placed once, so a folder
    // that names itself (or an ancestor) as its parent ends the walk there.
    struct TPending {
        int64_t Key;
        int Node;
    };
    std::vector<TPending> queue = {{CLUSTER_ROOT_DIR, -1}};
    std::unordered_map<int64_t, bool> keysSeen;
    for (size_t q = 0; q < queue.size(); ++q) {
        // A copy, because the push_back below may move the queue's elements.
        const TPending p = queue[q];
        // Two folders with the same FirstCluster share a key: the children go under the first one
        // queued, and the second stays empty.
        if (!keysSeen.emplace(p.Key, true).second) continue;  // a folder's children are listed once
        auto [from, to] = byParent.equal_range(p.Key);
        std::vector<size_t> children;
        for (auto it = from; it != to; ++it)
            if (!placed[it->second]) children.push_back(it->second);
        // The hash map gives equal keys in no promised order; sorting the indices brings back the
        // listing's order.
        std::sort(children.begin(), children.end());
        for (size_t c : children) {
            placed[c] = true;
            nodes.push_back({c, p.Node});
            if (files[c].FileInfo.blnFolder) queue.push_back({files[c].FileInfo.FirstCluster, int(nodes.size()) - 1});
        }
    }
    return nodes;
}

// Call it before the drive list changes, while the numbers still point at the right drives.
TRaidMemberIds MemberIdentities(const TRaidsFound& raids)
{
    TRaidMemberIds ids;
    for (const TRaidFound& r : raids) {
        std::vector<uint64_t> members;
        for (const TRaidDisk& d : r.Info.Disks)
            members.push_back(Drives.IsWrongNumber(d.DriveNumber) ? 0 : Drives.List[size_t(d.DriveNumber)].Identity);
        ids.Ids.push_back(std::move(members));
    }
    return ids;
}

// Call it after the change, with the same arrays in the same order, since arrays and members are
// matched by position. If members sat on drives 3 and 5 and drive 4 was removed, the second is
// found again by its identity as number 4.
void RestoreMembers(TRaidsFound& raids, const TRaidMemberIds& ids)
{
    // 0 marks a member that was already missing, so it is not looked up and becomes -1.
    const auto numberOf = [](uint64_t id) { return id == 0 ? -1 : Drives.FindByIdentity(id); };
    for (size_t r = 0; r < raids.size() && r < ids.Ids.size(); ++r) {
        TRaidFound& raid = raids[r];
        const std::vector<uint64_t>& members = ids.Ids[r];
        for (size_t k = 0; k < raid.Info.Disks.size() && k < members.size(); ++k)
            raid.Info.Disks[k].DriveNumber = numberOf(members[k]);
        // Every volume carries the whole layout.
        for (TDriveInfo& volume : raid.Drives) {
            if (!volume.HasDetails()) continue;
            std::vector<TRaidDisk>& disks = volume.Details().RaidInfo.Disks;
            for (size_t k = 0; k < disks.size() && k < members.size(); ++k) disks[k].DriveNumber = numberOf(members[k]);
        }
    }
}

// Builds LEVEL,BLOCK,ORDER:MEMBERS,SCORE,STATUS, where the members are drive names joined by
// slashes, for instance sdb/missing/sdc.
std::string RaidCandidateLine(const TRaidFound& found)
{
    const TRaidInfo& r = found.Info;
    // Drops spaces and commas so that a field cannot break the comma-separated line. An empty text
    // becomes "-", which also keeps `members` non-empty after the first disk, as the separator
    // test relies on.
    const auto token = [](std::string text) {
        std::string out;
        for (char c : text)
            if (c != ' ' && c != ',') out += char(std::tolower(static_cast<unsigned char>(c)));
        return out.empty() ? std::string("-") : out;
    };
    std::string members;
    for (const TRaidDisk& d : r.Disks) {
        std::string name = "missing";
        if (!Drives.IsWrongNumber(d.DriveNumber)) {
            name = Drives.List[size_t(d.DriveNumber)].Drive;
            // Keeps the part after the last slash, /dev/sdb giving sdb, because slashes separate
            // the members here.
            const size_t slash = name.find_last_of('/');
            if (slash != std::string::npos) name = name.substr(slash + 1);
        }
        members += (members.empty() ? "" : "/") + token(name);
    }
    char score[32];
    std::snprintf(score, sizeof score, "%.3f", found.Recoverability);
    // Any status other than rsGood and rsRecoverable prints as broken.
    const char* status = r.Status == rsGood ? "good" : r.Status == rsRecoverable ? "recoverable" : "broken";
    return token(TRaid::GetType(r.RaidType, true, false)) + "," + std::to_string(r.BlockSize) + "," +
           (r.BlockOrder == rboNone ? std::string("-") : token(TRaid::GetBlockOrder(r.BlockOrder))) + ":" + members +
           "," + score + "," + status;
}
