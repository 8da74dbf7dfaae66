/*
 * Keeps the state behind the manual array page without touching a widget: what each parameter list
 * offers, which item is chosen and in which order the members stand. Prepare fills it from a known
 * layout or with defaults, the Change methods refill what depends on the choice, and GetInfo turns
 * the result into a TRaidInfo. Members live in Records, while Rows lists indexes into Records in
 * display order, so the two must be changed together. The group size list depends on the member
 * count and needs FillDisksInGroup after members come or go. Free functions parse member options,
 * draw the layout grid and order the result tree.
 */
#include "exe/raid/uRaidManualLogic.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <set>

#include "engine/drives/e_uDrives.h"
#include "exe/raid/uRaidMasterLogic.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"

namespace {

std::string Text(const std::string& text, const char* fallback) { return text.empty() ? fallback : text; }
std::string DetectText() { return Text(Lang_e_Raid[10], "Detect automatically"); }
std::string NoneText() { return Text(Lang_e_Raid[8], "None"); }

// One disabled but selected item, so Value() still yields the neutral value the caller chose, and
// HasAutomaticMode skips the list as no open question.
TRaidChoiceList NotApplicable(int32_t value)
{
    TRaidChoiceList list;
    list.Items.push_back({NoneText(), value});
    list.Selected = 0;
    list.Enabled = false;
    return list;
}

bool Valid(int32_t drive) { return !Drives.IsWrongNumber(drive); }

}  // namespace

// Returns none when nothing is selected, as in an empty list where Selected is -1.
int32_t TRaidChoiceList::Value(int32_t none) const
{
    return Selected >= 0 && size_t(Selected) < Items.size() ? Items[size_t(Selected)].Value : none;
}

// The fallback is a position, not a value. If it lies outside the list too, the first item is
// taken, or -1 when the list is empty.
void TRaidChoiceList::Select(int32_t value, int fallback)
{
    for (size_t i = 0; i < Items.size(); ++i)
        if (Items[i].Value == value) {
            Selected = int(i);
            return;
        }
    Selected = fallback >= 0 && size_t(fallback) < Items.size() ? fallback : (Items.empty() ? -1 : 0);
}

TRaidChoiceList RaidTypeChoices(int32_t select)
{
    TRaidChoiceList list;
    // Detection comes first, at index 0; HasAutomaticMode relies on that position when it tests
    // Selected <= 0.
    for (int t = rtAuto; t <= rtJbod; ++t)
        list.Items.push_back({t == rtAuto ? DetectText() : TRaid::GetType(TRaidType(t), false, true), t});
    list.Enabled = true;
    list.Select(select, 0);
    return list;
}

TRaidChoiceList BlockOrderChoices(TRaidType type, int32_t select)
{
    const std::vector<TRaidBlockOrder> orders = TRaid::GetBlockOrders(type);
    if (orders.empty()) return NotApplicable(rboNone);
    TRaidChoiceList list;
    // rboNone stands both for detection here and for a type without orders above; Enabled tells
    // the two apart.
    list.Items.push_back({DetectText(), rboNone});
    for (TRaidBlockOrder o : orders) list.Items.push_back({TRaid::GetBlockOrder(o), o});
    list.Enabled = true;
    list.Select(select, 0);
    return list;
}

TRaidChoiceList BlockSizeChoices(TRaidType type, int32_t select)
{
    const std::vector<int32_t> sizes = TRaid::GetAllBlockSizes(type, true, select);
    if (sizes.empty()) return NotApplicable(-1);
    TRaidChoiceList list;
    list.Items.push_back({DetectText(), -1});
    for (int32_t s : sizes) list.Items.push_back({FormatSize(s), s});
    list.Enabled = true;
    list.Select(select, 0);
    return list;
}

TRaidChoiceList DisksInGroupChoices(TRaidType type, int32_t members, int32_t select)
{
    if (!TRaid::HasDisksInGroup(type)) return NotApplicable(0);
    const std::vector<int32_t> values = TRaid::GetDisksInGroup(type, members);
    TRaidChoiceList list;
    // A single possible size leaves nothing to detect, so item 0 may be a real size.
    // HasAutomaticMode therefore tests this list by value and not by position. Without any
    // possible size the list is empty and Value(0) reads 0, which counts as open.
    if (values.size() > 1) list.Items.push_back({DetectText(), 0});
    for (int32_t v : values) list.Items.push_back({std::to_string(v), v});
    list.Enabled = true;
    list.Select(select, 0);
    return list;
}

TRaidChoiceList ParityGroupOffsetChoices(TRaidType type, int32_t select)
{
    if (!TRaid::HasParityGroupOffset(type)) return NotApplicable(0);
    TRaidChoiceList list;
    // The values differ from the positions by one: -1, 0 and 1 sit at 0, 1 and 2. GetInfo tests
    // the position for detection and the value for the answer.
    list.Items = {{DetectText(), -1}, {Text(Lang_e_General[22], "No"), 0}, {Text(Lang_e_General[21], "Yes"), 1}};
    list.Enabled = true;
    list.Select(select, 0);
    return list;
}

TRaidChoiceList BytesPerSectorChoices(int32_t select)
{
    std::vector<int32_t> sizes = {512, 4096};
    // A sector size from metadata (2048 on optical media, say) stays what it was.
    if (select > 0 && std::find(sizes.begin(), sizes.end(), select) == sizes.end()) {
        sizes.push_back(select);
        // Keeps the list ascending: 2048 gives 512, 2048, 4096.
        std::sort(sizes.begin(), sizes.end());
    }
    TRaidChoiceList list;
    list.Items.push_back({DetectText(), -1});
    for (int32_t s : sizes) list.Items.push_back({FormatThousands(s), s});
    list.Enabled = true;
    // The fallback at position 1 is 512. It serves values such as 0, which match no item and are
    // not added above.
    list.Select(select, 1);
    return list;
}

TRaidChoiceList ByteOrderChoices(int32_t select)
{
    TRaidChoiceList list;
    list.Items = {{DetectText(), rboAuto}, {"Standard", rboStandard}, {"4-byte reverse", rbo4ByteReverse}};
    list.Enabled = true;
    list.Select(select, 1);
    return list;
}

std::string RotateParityText(int32_t value) { return value >= 1 ? std::to_string(value) : NoneText(); }

// Reads the text back strictly: the whole of it must be a number of at least 1. "16" gives 16,
// while "16x", "None", "-3", an empty text or a number too large for 32 bits give 0, meaning no
// rotation.
int32_t RotateParityValue(const std::string& text)
{
    int32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || text.empty()) return 0;
    return value >= 1 ? value : 0;
}

// None counts as 1, so a step of 1 up from it gives 2 and a step down gives 0, which shows as None
// again. The sum is made in 64 bits so that stepping up from the largest value stays there instead
// of overflowing.
int32_t StepRotateParity(int32_t current, int32_t step)
{
    const int64_t v = int64_t(std::max(current, 1)) + step;
    return int32_t(std::clamp<int64_t>(v, 0, std::numeric_limits<int32_t>::max()));
}

// ---- The page's state ----

void TRaidManualModel::Prepare(const TRaidInfo* info)
{
    Records.clear();
    Rows.clear();
    // No member count equals -1, so the first FillDisksInGroup cannot carry over a group size
    // chosen for the previous array.
    FLastGroupMembers = -1;
    QAbsolute = false;
    if (info) {
        // Members go in first because the group sizes offered below depend on their number. A
        // member whose drive is not known becomes -1 but keeps its place, since the order is part
        // of the layout.
        for (const TRaidDisk& d : info->Disks) AddSelectedDisk(Valid(d.DriveNumber) ? d.DriveNumber : -1, -1, d.Size, d.Offset);
        Types = RaidTypeChoices(info->RaidType);
        Orders = BlockOrderChoices(info->RaidType, info->BlockOrder);
        Sizes = BlockSizeChoices(info->RaidType, info->BlockSize);
        FillDisksInGroup(info->DisksInGroup);
        // The stored offset is a plain yes or no, so a known array shows one of these and not
        // detection.
        GroupOffsets = ParityGroupOffsetChoices(info->RaidType, info->ParityGroupOffset ? 1 : 0);
        RotateEnabled = TRaid::HasRotateParity(info->RaidType);
        RotateText = RotateParityText(info->RotateParity);
        Sectors = BytesPerSectorChoices(info->BytesPerSector);
        // A stored layout without a byte order reads as standard: it is no open question.
        ByteOrders = ByteOrderChoices(info->ByteOrder == rboAuto ? rboStandard : info->ByteOrder);
        QAbsolute = info->ParityQAbsoluteDiskNumbers;
    } else {
        Types = RaidTypeChoices(rtAuto);
        FillDependent();
        Sectors = BytesPerSectorChoices(512);
        ByteOrders = ByteOrderChoices(rboStandard);
    }
}

// Resets the choices whose meaning hangs on the type; sector size and byte order stay as they are.
// The group size may survive, as FillDisksInGroup(0) keeps it when the member count is unchanged
// and the new type offers the same value.
void TRaidManualModel::FillDependent()
{
    const auto type = TRaidType(Types.Value(rtAuto));
    Orders = BlockOrderChoices(type, rboNone);
    Sizes = BlockSizeChoices(type, -1);
    FillDisksInGroup(0);
    GroupOffsets = ParityGroupOffsetChoices(type, 0);
    RotateEnabled = TRaid::HasRotateParity(type);
    RotateText = RotateParityText(0);
}

// An index outside the list, such as the -1 of a combo box without a selection, changes nothing.
// Choosing the current type again still resets the dependent choices.
void TRaidManualModel::ChangeType(int index)
{
    if (index < 0 || size_t(index) >= Types.Items.size()) return;
    Types.Selected = index;
    FillDependent();
}

void TRaidManualModel::ChangeOrder(int index)
{
    if (index < 0 || size_t(index) >= Orders.Items.size()) return;
    Orders.Selected = index;
    RotateEnabled = TRaid::HasRotateParity(TRaidType(Types.Value(rtAuto)));
    // Replaces whatever rotation was entered before: rboHP starts at 16, the other orders at None.
    RotateText = RotateParityText(Orders.Value(rboNone) == rboHP ? 16 : 0);
}

void TRaidManualModel::SetRotateText(const std::string& text)
{
    // A valid number stays as typed, so "016" is not rewritten to "16"; everything else turns into
    // None.
    RotateText = RotateParityValue(text) == 0 ? RotateParityText(0) : text;
}

// A select below 1 asks to keep the present choice, which holds only while the member count is the
// same as at the last fill. With 6 members and groups of 3, a refill keeps 3; after a seventh
// member is added the choice starts afresh. Types must be set before the call.
void TRaidManualModel::FillDisksInGroup(int32_t select)
{
    const auto members = int32_t(Rows.size());
    if (select < 1) select = members == FLastGroupMembers ? Groups.Value(0) : 0;
    FLastGroupMembers = members;
    Groups = DisksInGroupChoices(TRaidType(Types.Value(rtAuto)), members, select);
}

void TRaidManualModel::AddSelectedDisk(int32_t drive, int index, int64_t size, int64_t offset)
{
    // Offset goes before size here, the reverse of the parameter order. Negative values become 0.
    TRaidDisk disk{drive, std::max<int64_t>(offset, 0), std::max<int64_t>(size, 0)};
    // Size 0 means the whole drive; a member without a valid drive keeps 0.
    if (disk.Size == 0 && Valid(drive)) disk.Size = Drives.GetSize(drive, false);
    Records.push_back(disk);
    const int record = int(Records.size()) - 1;
    // Only Rows takes the position; the record itself goes to the end, so the indexes already held
    // in Rows stay valid.
    if (index < 0 || size_t(index) > Rows.size()) Rows.push_back(record);
    else Rows.insert(Rows.begin() + index, record);
}

std::vector<int32_t> TRaidManualModel::RemoveRows(std::vector<int> rows)
{
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::vector<int32_t> drives;
    // Works from the bottom up so that erasing a row does not shift the rows still to be removed.
    // Sorting and dropping duplicates first keeps a row named twice from taking its neighbour with
    // it.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        const int row = *it;
        if (row < 0 || size_t(row) >= Rows.size()) continue;
        const int record = Rows[size_t(row)];
        if (record >= 0 && size_t(record) < Records.size()) {
            if (Valid(Records[size_t(record)].DriveNumber)) drives.push_back(Records[size_t(record)].DriveNumber);
            Records.erase(Records.begin() + record);
            // Later records slide down by one, so the indexes to them must follow. With Rows {2,
            // 0, 3, 1}, removing row 0 erases record 2, record 3 becomes 2 and Rows ends as {0, 2,
            // 1}.
            for (int& r : Rows)
                if (r > record) --r;
        }
        Rows.erase(Rows.begin() + row);
    }
    // Collected bottom up, so turned round to give the drives in display order. Members without a
    // valid drive are not among them.
    std::reverse(drives.begin(), drives.end());
    return drives;
}

// The index counts rows as they stand before the move, and the moved rows land in front of that
// row in their old relative order. Moving rows 0 and 2 of a, b, c, d to index 3 gives b, a, c, d
// and returns {1, 2}, the new positions. To move one row down by one place, pass its row plus 2.
// An index out of range means the end.
std::vector<int> TRaidManualModel::MoveRows(std::vector<int> rows, int index)
{
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::set<int> moving;
    for (int r : rows)
        if (r >= 0 && size_t(r) < Rows.size()) moving.insert(r);
    if (moving.empty()) return {};
    if (index < 0 || size_t(index) > Rows.size()) index = int(Rows.size());
    std::vector<int> before, copies, after;
    for (size_t k = 0; k < Rows.size(); ++k) {
        if (moving.count(int(k))) copies.push_back(Rows[k]);
        else if (int(k) < index) before.push_back(Rows[k]);
        else after.push_back(Rows[k]);
    }
    std::vector<int> placed;
    Rows = before;
    for (int c : copies) {
        placed.push_back(int(Rows.size()));
        Rows.push_back(c);
    }
    Rows.insert(Rows.end(), after.begin(), after.end());
    return placed;
}

bool TRaidManualModel::IsDriveSelected(int32_t drive) const
{
    for (int r : Rows)
        if (r >= 0 && size_t(r) < Records.size() && Records[size_t(r)].DriveNumber == drive) return true;
    return false;
}

// True while at least one applicable question is left to detection. Disabled lists do not count,
// and neither does OrderAuto where the order cannot be chosen.
bool TRaidManualModel::HasAutomaticMode() const
{
    if (Types.Selected <= 0) return true;
    if (Orders.Enabled && Orders.Selected <= 0) return true;
    if (Sizes.Enabled && Sizes.Selected <= 0) return true;
    if (Groups.Enabled && Groups.Value(0) <= 0) return true;
    if (GroupOffsets.Enabled && GroupOffsets.Selected <= 0) return true;
    if (SectorsEnabled() && Sectors.Selected <= 0) return true;
    if (SectorsEnabled() && ByteOrders.Selected <= 0) return true;
    return OrderChoiceEnabled() && OrderAuto;
}

// The two flags carry what TRaidInfo has no value for: its disk list has some order in any case,
// and its parity group offset is a bool that reads false while detection is chosen.
TRaidInfo TRaidManualModel::GetInfo(bool& detectDisksOrder, bool& detectParityGroupOffset) const
{
    TRaidInfo info;
    TRaid::ClearInfo(info);
    info.RaidType = TRaidType(Types.Value(rtAuto));
    info.BlockOrder = TRaidBlockOrder(Orders.Value(rboNone));
    info.BlockSize = Sizes.Value(-1);
    info.RotateParity = RotateValue();
    info.ByteOrder = TRaidByteOrder(ByteOrders.Value(rboStandard));
    if (Sectors.Selected >= 0) info.BytesPerSector = Sectors.Value(512);
    // Following Rows rather than Records puts the members in the order the user sees.
    for (int r : Rows)
        if (r >= 0 && size_t(r) < Records.size()) info.Disks.push_back(Records[size_t(r)]);
    // The Q coefficients follow the metadata that described the array, never the kind of member drive.
    info.ParityQAbsoluteDiskNumbers = QAbsolute;
    info.DisksInGroup = Groups.Enabled ? Groups.Value(0) : 0;
    TRaid::UpdateDisksCount(info);
    info.ParityGroupOffset = GroupOffsets.Enabled && GroupOffsets.Selected >= 1 && GroupOffsets.Value(0) == 1;
    detectDisksOrder = OrderChoiceEnabled() && OrderAuto;
    detectParityGroupOffset = GroupOffsets.Enabled && GroupOffsets.Selected <= 0;
    return info;
}

bool TRaidManualModel::NextEnabled() const
{
    for (int r : Rows)
        if (r >= 0 && size_t(r) < Records.size() && Records[size_t(r)].DriveNumber >= 0) return true;
    return false;
}

std::string TRaidManualModel::NextCaption() const
{
    // An open question leads on to a search, while a complete description can be added at once.
    return HasAutomaticMode() ? Text(Lang_e_Controls[18], "Next") + " >" : Text(Lang_e_Controls[35], "Add");
}

// ---- Member options ----

int64_t RaidUnitBytes(int unit, int32_t bytesPerSector)
{
    switch (unit) {
        case rsuKb: return int64_t(1) << 10;
        case rsuMb: return int64_t(1) << 20;
        case rsuGb: return int64_t(1) << 30;
        case rsuTb: return int64_t(1) << 40;
        // Sector units follow the member's sector size, with 512 when it is not known. An unknown
        // unit below counts as single bytes.
        case rsuSector: return bytesPerSector > 0 ? bytesPerSector : 512;
        default: return 1;
    }
}

bool RaidNumberBytes(int64_t value, int unit, int32_t bytesPerSector, int64_t& bytes)
{
    // False when the product does not fit 64 bits: 8388607 units of rsuTb fit, 8388608 reach 2^63
    // and do not.
    return !__builtin_mul_overflow(value, RaidUnitBytes(unit, bytesPerSector), &bytes);
}

// The value comes back in the given unit, not in bytes, and is left untouched on failure. Blank
// text is a valid 0, a negative number becomes 0, and anything after the digits other than spaces
// fails.
bool ParseRaidNumber(const std::string& text, int unit, int32_t bytesPerSector, int64_t& value)
{
    size_t a = 0, b = text.size();
    while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) --b;
    if (a == b) {
        value = 0;
        return true;
    }
    int64_t v = 0;
    const char* first = text.data() + a;
    const char* last = text.data() + b;
    const auto [ptr, ec] = std::from_chars(first, last, v);
    if (ec != std::errc() || ptr != last) return false;
    v = std::max<int64_t>(v, 0);
    int64_t bytes = 0;
    // The byte count is dropped; the multiplication is done here so that a later conversion of the
    // accepted value cannot overflow.
    if (!RaidNumberBytes(v, unit, bytesPerSector, bytes)) return false;
    value = v;
    return true;
}

// ---- The layout grid ----

int32_t RaidGridRowCount(const TRaidInfo& info, int32_t disksInGroup, int32_t fitting)
{
    // Rotation 16 in groups of 5 asks for 80 rows even if 20 would fit the view. Small layouts get
    // at least 5 rows, and the cap of 1024 bounds the grid whatever rotation is entered.
    int64_t minimum = int64_t(std::max(info.RotateParity, 1)) * std::max(disksInGroup, 0);
    if (info.RaidType == rt5e) minimum += 2;
    minimum = std::max<int64_t>(minimum, 5);
    return int32_t(std::min<int64_t>(std::max<int64_t>(minimum, fitting), 1024));
}

namespace {

// A layout can be drawn once the type is known and the order and group size are too, where the
// type has them. The block size may stay open, as BuildRaidGrid fills in one of its own.
bool GridDrawable(const TRaidInfo& info)
{
    if (info.Disks.empty() || info.RaidType == rtAuto) return false;
    if (info.BlockOrder == rboNone && TRaid::HasBlockOrders(info.RaidType)) return false;
    if (info.DisksInGroup > 0) return true;
    return !TRaid::HasDisksInGroup(info.RaidType);
}

// Starts again after Z: stripe 25 is Z and stripe 26 is A.
std::string Letter(int64_t stripe) { return std::string(1, char('A' + stripe % 26)); }

// Data blocks of one stripe: the letter of a label counts stripes, the number the block within.
int64_t BlocksPerStripe(const TRaidInfo& info, int32_t groups)
{
    // With 8 members in 2 groups, rt50 gives 6, rt60 gives 4, rt01 gives 4 and rt10 gives 2. Too
    // few members can give 0 or less, as rt6 with 2 does, and the caller must check before
    // dividing by it.
    const auto n = int64_t(info.Disks.size());
    switch (info.RaidType) {
        case rt1: return 1;
        case rt4: case rt5: case rt5e: return n - 1;
        case rt6: case rt5ee: return n - 2;
        case rt01: return info.DisksInGroup;
        case rt10: return groups;
        case rt50: return n - groups;
        case rt60: return n - 2 * groups;
        default: return n;
    }
}

}  // namespace

// Works out no placement of its own: it walks the data blocks in order, asks TRaid::GetBlockPlace
// where each copy lies and writes labels into the cells named there.
TRaidGrid BuildRaidGrid(const TRaidInfo& info, int32_t fitting)
{
    TRaidGrid grid;
    const auto n = int32_t(info.Disks.size());
    grid.CanShow = GridDrawable(info);
    grid.BlockSize = std::max(info.BlockSize, 0);
    grid.Disks = info.Disks;
    grid.GroupCount = 1;
    if (TRaid::HasDisksInGroup(info.RaidType) && info.DisksInGroup > 0) grid.GroupCount = n / info.DisksInGroup;
    if (grid.GroupCount <= 0) {
        // No whole group: nothing sensible to draw.
        grid.CanShow = false;
        // One group keeps the division below from dividing by zero.
        grid.GroupCount = 1;
    }
    grid.DisksInGroup = n / grid.GroupCount;
    // Without rows, RaidGridCellOffset answers -1 for every cell.
    if (!grid.CanShow) return grid;

    const int32_t rows = RaidGridRowCount(info, grid.DisksInGroup, fitting);
    // Cells that no block reaches keep this type, so in rt5e they show as spare.
    const TRaidCellType blank = info.RaidType == rt5e ? rctSpare : rctData;
    grid.Rows.assign(size_t(rows), std::vector<TRaidCell>(size_t(n), TRaidCell{blank, {}}));
    // Here the letter names the member and the number the row: the third row of the second member
    // reads B3. No block placement is needed.
    if (info.RaidType == rtJbod) {
        // Every member is one continuous run.
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t j = 0; j < n; ++j) grid.Rows[size_t(r)][size_t(j)].Text = Letter(j) + std::to_string(r + 1);
        return grid;
    }
    // The engine's placement on members of `rows` blocks each, so that far
    // copies land where they would on such members.
    TRaidInfo layout = info;
    // An open block size arrives as -1, but the placement and the row division below need a
    // positive one. Only the copy is changed; the grid keeps the real members and reports an open
    // size as 0.
    layout.BlockSize = info.BlockSize > 0 ? info.BlockSize : 65536;
    for (TRaidDisk& d : layout.Disks) d.Size = int64_t(rows) * layout.BlockSize;
    const int32_t copies = TRaid::GetBlockCopies(layout);
    const int64_t perStripe = BlocksPerStripe(layout, grid.GroupCount);
    if (perStripe <= 0) return grid;
    // In this layout the first copies fill just the leading share of the rows: with 10 rows and 2
    // copies the walk stops at row 5, and the second copies go further down.
    const int64_t lastRow = info.RaidType == rt1e && info.BlockOrder == rboFar ? rows / std::max(copies, 1) : rows;
    // More blocks than the grid has cells, 44 for 10 rows of 4 members, so the loop ends even if
    // no block reaches the last row.
    const int64_t most = int64_t(rows) * n + n;
    for (int64_t blk = 0; blk < most; ++blk) {
        TRaid::TRaidBlockPlace first;
        if (!TRaid::GetBlockPlace(layout, blk, 0, first) || first.MemberRow >= lastRow) break;
        const int64_t stripe = blk / perStripe;
        // With 3 data blocks per stripe, block 7 lies in stripe 2 as its second block and reads
        // C2.
        const std::string label = Letter(stripe) + std::to_string(blk % perStripe + 1);
        for (int32_t c = 0; c < copies; ++c) {
            TRaid::TRaidBlockPlace at;
            if (!TRaid::GetBlockPlace(layout, blk, c, at)) continue;
            // ExtraOffset is in bytes: 327680 with blocks of 65536 moves the copy 5 rows down.
            const int64_t row = at.MemberRow + at.ExtraOffset / layout.BlockSize;
            if (row < 0 || row >= rows) continue;
            std::vector<TRaidCell>& cells = grid.Rows[size_t(row)];
            auto set = [&](int32_t column, TRaidCellType type, const std::string& text) {
                // Columns outside the grid are passed over, so a place without P, Q or spare
                // writes just its data cell.
                if (column >= 0 && column < n) cells[size_t(column)] = {type, text};
            };
            set(at.Column, rctData, label);
            set(at.P, rctP, Letter(stripe) + "p");
            set(at.Q, rctQ, Letter(stripe) + "q");
            set(at.Spare, rctSpare, {});
        }
    }
    return grid;
}

// Counts from the start of the member's drive: offset 1048576, row 3 and blocks of 65536 give
// 1245184. A cell outside the grid or a sum beyond 64 bits gives -1.
int64_t RaidGridCellOffset(const TRaidGrid& grid, int32_t row, int32_t member)
{
    if (row < 0 || size_t(row) >= grid.Rows.size() || member < 0 || size_t(member) >= grid.Disks.size()) return -1;
    int64_t offset = 0;
    if (__builtin_add_overflow(grid.Disks[size_t(member)].Offset, int64_t(row) * grid.BlockSize, &offset)) return -1;
    return offset;
}

std::string RaidGridText(const TRaidGrid& grid, int32_t rows)
{
    std::string text;
    for (int32_t r = 0; r < rows && size_t(r) < grid.Rows.size(); ++r) {
        if (r > 0) text += " / ";
        for (size_t j = 0; j < grid.Rows[size_t(r)].size(); ++j) {
            const TRaidCell& c = grid.Rows[size_t(r)][j];
            if (j > 0) text += ' ';
            // A spare shows as "-" and a cell that no block reached as ".", so each cell leaves a
            // mark and the columns can be counted.
            text += c.Type == rctSpare ? "-" : c.Text.empty() ? "." : c.Text;
        }
    }
    return text;
}

// ---- The result tree ----

std::vector<TRaidResultNode> RaidResultTree(const TFileArray& files)
{
    const std::vector<TRootFileNode> flat = BuildRootFileTree(files);
    std::vector<std::vector<int>> children(flat.size() + 1);  // last: the volume
    // Nodes without a parent go to the extra last list, which starts the walk below.
    for (size_t k = 0; k < flat.size(); ++k)
        children[flat[k].Parent < 0 ? flat.size() : size_t(flat[k].Parent)].push_back(int(k));
    std::vector<std::string> keys(flat.size());
    // Lowered once per node rather than in each comparison.
    for (size_t k = 0; k < flat.size(); ++k) keys[k] = LowerCaseAscii(files[flat[k].File].FileInfo.strName);
    auto folder = [&](int k) { return files[flat[size_t(k)].File].FileInfo.blnFolder; };
    // Folders come before files, then names without regard to ASCII case. The stable sort leaves
    // names that differ only in case in their incoming order.
    for (std::vector<int>& list : children)
        std::stable_sort(list.begin(), list.end(), [&](int a, int b) {
            if (folder(a) != folder(b)) return folder(a);
            return keys[size_t(a)] < keys[size_t(b)];
        });
    // Depth first with an own stack: parents before their children, in display order.
    std::vector<TRaidResultNode> nodes;
    struct TPending {
        int Flat;
        int Parent;
    };
    std::vector<TPending> stack;
    // Pushed in reverse because the stack hands out the last one first.
    for (auto it = children.back().rbegin(); it != children.back().rend(); ++it) stack.push_back({*it, -1});
    while (!stack.empty()) {
        const TPending p = stack.back();
        stack.pop_back();
        nodes.push_back({int(flat[size_t(p.Flat)].File), p.Parent});
        // Parent links count positions in the returned list, not in flat. A parent is stored
        // before its children, so a caller can build the tree in one pass.
        const int self = int(nodes.size()) - 1;
        const std::vector<int>& mine = children[size_t(p.Flat)];
        // An empty folder gets one child with file index -1, which callers must not use to index
        // files. A volume with an empty folder b and a file a gives {b, -1}, {-1, 0}, {a, -1}.
        if (mine.empty() && folder(p.Flat)) nodes.push_back({-1, self});
        for (auto it = mine.rbegin(); it != mine.rend(); ++it) stack.push_back({*it, self});
    }
    return nodes;
}
