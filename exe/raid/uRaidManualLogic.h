// The manual RAID page's rules without widgets: the parameter lists and
// their fallbacks, the member rows, the record the page builds, the member
// options arithmetic, the layout grid's cells and the result tree's order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/e_uFileInfo.h"
#include "engine/raid/e_uRaid.h"

// One parameter list: items carrying values, the chosen item, enabled.
struct TRaidChoice {
    std::string Text;
    int32_t Value = 0;
};
struct TRaidChoiceList {
    std::vector<TRaidChoice> Items;
    int Selected = -1;
    bool Enabled = false;
    // The value of the chosen item; `none` when nothing is chosen.
    int32_t Value(int32_t none) const;
    // Chooses the item carrying `value`, else the item `fallback` (when there).
    void Select(int32_t value, int fallback);
};

TRaidChoiceList RaidTypeChoices(int32_t select);
TRaidChoiceList BlockOrderChoices(TRaidType type, int32_t select);
TRaidChoiceList BlockSizeChoices(TRaidType type, int32_t select);
TRaidChoiceList DisksInGroupChoices(TRaidType type, int32_t members, int32_t select);
TRaidChoiceList ParityGroupOffsetChoices(TRaidType type, int32_t select);
// 512 and 4096; a stored size the table lacks joins the list, so it is kept.
TRaidChoiceList BytesPerSectorChoices(int32_t select);
TRaidChoiceList ByteOrderChoices(int32_t select);

// The parity rotation count: "None" for less than 1.
std::string RotateParityText(int32_t value);
// A text that is no whole number, or below 1, counts as 0.
int32_t RotateParityValue(const std::string& text);
// One arrow step (a current value below 1 counts as 1); 0 or less is "None".
int32_t StepRotateParity(int32_t current, int32_t step);

// The page's state: its lists, the member rows and the disk-order choice.
class TRaidManualModel {
public:
    TRaidChoiceList Types, Orders, Sizes, Groups, GroupOffsets, Sectors, ByteOrders;
    bool RotateEnabled = false;
    std::string RotateText;
    bool OrderAuto = false;  // "Detect disks order automatically" is checked
    // One record per member row, in the order the rows were added; Rows[i] is
    // the record of row i (rows in array order).
    std::vector<TRaidDisk> Records;
    std::vector<int> Rows;
    // The prepared array's metadata asked for absolute Q coefficients.
    bool QAbsolute = false;

    // A new array, or the given one with its members (drives gone become placeholders).
    void Prepare(const TRaidInfo* info);
    // A record and its row at `index` (appended when below 0); size 0 of a present drive is its size.
    void AddSelectedDisk(int32_t drive, int index, int64_t size, int64_t offset);
    // The rows removed, their drives returned in row order (placeholders not).
    std::vector<int32_t> RemoveRows(std::vector<int> rows);
    // The given rows moved to `index` (counted in the list that still holds them,
    // appended when below 0); returns their new row positions.
    std::vector<int> MoveRows(std::vector<int> rows, int index);
    bool IsDriveSelected(int32_t drive) const;

    // Reactions to a choice, as the page runs them.
    void ChangeType(int index);
    void ChangeOrder(int index);
    void SetRotateText(const std::string& text);
    void StepRotate(int32_t step) { RotateText = RotateParityText(StepRotateParity(RotateValue(), step)); }
    int32_t RotateValue() const { return RotateEnabled ? RotateParityValue(RotateText) : 0; }
    // Refills the group-size list: below 1 keeps the choice while the member count stays.
    void FillDisksInGroup(int32_t select);

    bool SectorsEnabled() const { return !Rows.empty() || Types.Selected > 0; }
    bool OrderChoiceEnabled() const { return Rows.size() > 1; }
    bool HasAutomaticMode() const;
    TRaidInfo GetInfo(bool& detectDisksOrder, bool& detectParityGroupOffset) const;
    TRaidInfo GetInfo() const
    {
        bool a = false, b = false;
        return GetInfo(a, b);
    }
    // Some row stands for a real drive.
    bool NextEnabled() const;
    // "Next >" while the search has something to find, else "Add".
    std::string NextCaption() const;

private:
    void FillDependent();
    int32_t FLastGroupMembers = -1;
};

// The member options dialog's arithmetic.
enum TRaidSizeUnit : int { rsuByte, rsuKb, rsuMb, rsuGb, rsuTb, rsuSector };
constexpr int RAID_SIZE_UNITS = 6;
// Bytes per unit; a sector is the member's sector size (512 when unknown).
int64_t RaidUnitBytes(int unit, int32_t bytesPerSector);
// Trimmed text to a number: empty is 0, negative is 0; False for anything else
// and for a number whose bytes in `unit` do not fit 64 bits.
bool ParseRaidNumber(const std::string& text, int unit, int32_t bytesPerSector, int64_t& value);
// value × the unit, False when it does not fit.
bool RaidNumberBytes(int64_t value, int unit, int32_t bytesPerSector, int64_t& bytes);

// The layout grid: one column per member, one row per member block row.
enum TRaidCellType : uint8_t { rctData, rctP, rctQ, rctSpare };
struct TRaidCell {
    TRaidCellType Type = rctData;
    std::string Text;
};
struct TRaidGrid {
    bool CanShow = false;
    int32_t GroupCount = 1;
    int32_t DisksInGroup = 0;
    int32_t BlockSize = 0;
    std::vector<TRaidDisk> Disks;
    std::vector<std::vector<TRaidCell>> Rows;  // each row one cell per member
};
// The rows to draw: a full rotation cycle (5 at least), or what fits, at most 1024.
int32_t RaidGridRowCount(const TRaidInfo& info, int32_t disksInGroup, int32_t fitting);
// Cells as the engine's placement puts the blocks; `fitting` is the rows the view holds.
TRaidGrid BuildRaidGrid(const TRaidInfo& info, int32_t fitting);
// The first byte of a cell's block on its member; -1 outside the grid.
int64_t RaidGridCellOffset(const TRaidGrid& grid, int32_t row, int32_t member);
// "A1 A2 Ap / B2 Bp B1": the rows' texts, spare cells as "-", for tests and the dump.
std::string RaidGridText(const TRaidGrid& grid, int32_t rows);

// The result tree of one volume: its root listing with folders first, names
// compared without case, each entry once, and a placeholder (File -1) under
// every folder without listed children.
struct TRaidResultNode {
    int File = -1;    // index into the listing, -1 for a placeholder
    int Parent = -1;  // node index, -1 under the volume
};
std::vector<TRaidResultNode> RaidResultTree(const TFileArray& files);
