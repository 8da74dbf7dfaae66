/*
 * Turns what is known of a drive or a found file into the two-column rows of a tree, computing
 * each text and jump target on demand instead of storing it. One of the Build methods fills the
 * table and sets State, which then decides the arrays that every query reads. Rows are addressed
 * by a root and a child index, with child -1 meaning the root itself. In a volume map, VolumeRows
 * first finds the run that holds a row, and the run's start values and steps then give its text,
 * sector and record number. Volumes of a disk are kept as identities and looked up on each query,
 * so one that has gone yields an empty text and no target.
 */
#include "exe/hexview/uHexViewerAreas.h"

#include <algorithm>
#include <iterator>

#include "engine/catalog/e_uFileSystems.h"
#include "engine/drives/e_uDrives.h"
#include "engine/sectors/e_uReadSectors.h"
#include "foundation/gui/uApplication.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"

namespace {

std::string Plain(int64_t v) { return std::to_string(v); }

// The size is compared as a signed 64-bit number, so a negative index is refused instead of
// wrapping to a huge one.
template <typename T>
bool Inside(const std::vector<T>& v, int64_t i)
{
    return i >= 0 && i < int64_t(v.size());
}

// The texts of the map's labels; %s stands for the cell's number.
const char* LabelFormat(TAreaLabel label)
{
    // Entries stand in the order of TAreaLabel, whose value is the index. The assertion below
    // checks only their number, so a label moved or inserted in the enum needs its text at the
    // same place here.
    static const char* const texts[] = {
        "",                   // None
        "",                   // Name
        "%s",                 // Number
        "Sector %s",          //
        "Block %s",           //
        "Byte %s",            //
        "Boot sector",        //
        "Main",               //
        "Copy",               //
        "FAT table",          //
        "FAT %s",             //
        "Data area",          //
        "Allocation Bitmap",  //
        "Root directory",     //
        "MFT",                //
        "[Fragment %s]",      //
        "Groups",             //
        "Superblocks",        //
        "Group descriptors",  //
        "Block bitmaps",      //
        "Inode bitmaps",      //
        "Inodes",             //
        "Data",               //
        "Group %s",           //
        "Free space",         //
        "Free list",          //
        "Journal",            //
        "Superblock",         //
        "Bitmap %s",          //
        "System files",       //
        "Extents",            //
        "Catalog",            //
        "Allocation",         //
        "Startup",            //
        "Attributes",         //
    };
    static_assert(std::size(texts) == size_t(TAreaLabel::Count));
    const size_t i = size_t(label);
    return i < std::size(texts) ? texts[i] : "";
}

// a + b x step, False when it does not fit.
bool Progression(int64_t a, int64_t b, int64_t step, int64_t& result)
{
    // The product of two 64-bit values plus a third fits in 128 bits, so the range test sees the
    // true value. The result is left untouched on failure.
    const __int128 r = static_cast<__int128>(a) + static_cast<__int128>(b) * step;
    if (r > INT64_MAX || r < INT64_MIN) return false;
    result = int64_t(r);
    return true;
}

}  // namespace

std::string AreaPlaceText(const char* unit, int64_t value, bool grouped)
{
    return std::string(unit) + " " + (grouped ? FormatThousands(value) : Plain(value));
}

void THexAreaTable::Clear() { *this = THexAreaTable(); }

// Own records win over the drive list. The pointer leads into one of these two vectors, so use it
// at once and don't keep it while they may grow.
TDriveInfo* THexAreaTable::VolumeByIdentity(uint64_t identity) const
{
    if (FOwnVolumes)
        for (TDriveInfo& v : *FOwnVolumes)
            if (v.Identity == identity) return &v;
    const int32_t n = Drives.FindByIdentity(identity);
    return n < 0 ? nullptr : &Drives.List[size_t(n)];
}

void THexAreaTable::BuildForDrive(TDriveInfo& drive, const std::vector<uint64_t>& physicalVolumes,
                                  std::shared_ptr<std::vector<TDriveInfo>> ownVolumes)
{
    // Has to come before the members are set: it resets every one of them, FOwnVolumes and the
    // sector size included.
    Clear();
    FOwnVolumes = std::move(ownVolumes);
    FBytesPerSector = DriveSectorSize(drive);
    // VolumeSector divides by this value, so it must stay above zero.
    if (FBytesPerSector <= 0) FBytesPerSector = 512;
    FSectorsCount = drive.SectorsCount;
    try {
        if (TDrives::IsPhysical(drive)) {
            BuildPhysical(drive, physicalVolumes);
            return;
        }
        LabelText = 45;
        // The reader's row builds the map; a reader without one shows no rows.
        if (!GetVolumeAreas(drive, FAreas)) return;
        // Builds running totals, so that a child index can be searched for. Runs of 3, 0 and 5
        // rows give the starts 0, 3, 3, 8; the last entry is the root's child count. It is
        // appended even for a root without runs, so no list is empty.
        for (const TAreaRoot& root : FAreas.Roots) {
            std::vector<int64_t> starts;
            int64_t total = 0;
            for (const TAreaRows& rows : root.Children) {
                starts.push_back(total);
                total += std::max<int64_t>(rows.Count, 0);
            }
            starts.push_back(total);
            FRunStarts.push_back(std::move(starts));
        }
        // Set last: until the starts are complete State stays tsUnknown, and a reader that fails
        // or throws leaves a table with no rows.
        State = FAreas.Kind;
    } catch (...) {
        ReportCaughtFault("area map of a volume");
    }
}

void THexAreaTable::BuildPhysical(const TDriveInfo& drive, const std::vector<uint64_t>& physicalVolumes)
{
    State = tsPhysical;
    // Given identities keep the caller's order; only the list gathered from the drive below is
    // sorted by first sector.
    if (!physicalVolumes.empty()) {
        FVolumes = physicalVolumes;
    } else {
        std::vector<std::pair<int64_t, uint64_t>> sorted;
        for (int32_t n : drive.Volumes) {
            if (Drives.IsWrongNumber(n)) continue;
            const TDriveInfo& v = Drives.List[size_t(n)];
            sorted.emplace_back(v.FirstSector, v.Identity);
        }
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (const auto& s : sorted) FVolumes.push_back(s.second);
    }
    LabelText = FVolumes.empty() ? 44 : 43;
}

void THexAreaTable::BuildForFile(const TFile& file, const TDriveInfo* drive)
{
    Clear();
    State = tsFile;
    LabelText = 47;
    FBytesPerSector = drive ? DriveSectorSize(*drive) : 512;
    const TFileInfo& info = file.FileInfo;
    // An empty file, or a sector size that can't be divided by, leaves no fragments and the label
    // 47 set above.
    if (info.aSize <= 0 || FBytesPerSector <= 0) return;
    TFileFragments fragments;
    if (info.aDeepAnalyse) {
        // Rounds up to whole sectors: 1025 bytes in sectors of 512 give 2 + 1 = 3. Such a file is
        // taken as one unbroken run.
        const int64_t count = info.aSize / FBytesPerSector + (info.aSize % FBytesPerSector ? 1 : 0);
        if (drive && count > 0) fragments.push_back({info.FirstCluster, 0, count});
    } else if (drive && drive->FileSystem != fsUnknown) {
        bool resident = false;
        GetFileFragments(file, fragments, resident, ADS_UNNAMED);
    }
    BuildForFragments(fragments);
}

void THexAreaTable::BuildForFragments(const TFileFragments& fragments)
{
    State = tsFile;
    FFragments = fragments;
    FFragmentChildren.clear();
    LabelText = FFragments.empty() ? 47 : 46;
    // Starts at the number of fragments because each root is a row too and counts towards the
    // limit.
    int64_t total = int64_t(FFragments.size());
    for (const TFileFragment& f : FFragments) {
        const int64_t count = std::max<int64_t>(f.SectorCount, 0);
        // Were the limit 1000, three fragments of 900, 500 and 500 sectors would start at total 3
        // and get 900, 97 and 11 children. Once the room is used up a run still gets up to 11
        // rows, ten sectors and the truncation mark, so the total may pass the limit a little. A
        // run shorter than that is shown whole.
        int64_t children = total + count <= HEX_AREA_ROWS_LIMIT ? count
                                                                 : std::min(std::max<int64_t>(HEX_AREA_ROWS_LIMIT - total, 11), count);
        FFragmentChildren.push_back(children);
        total += children;
    }
}

int64_t THexAreaTable::RootCount() const
{
    switch (State) {
        case tsUnknown: return 0;
        case tsPhysical: return int64_t(FVolumes.size());
        case tsFile: return int64_t(FFragments.size());
        default: return int64_t(FAreas.Roots.size());
    }
}

// The root is checked first, since both child arrays are indexed by it without a further test.
int64_t THexAreaTable::ChildCount(int64_t root) const
{
    if (root < 0 || root >= RootCount()) return 0;
    switch (State) {
        case tsUnknown:
        case tsPhysical: return 0;
        case tsFile: return FFragmentChildren[size_t(root)];
        default: return FRunStarts[size_t(root)].back();
    }
}

// A negative child gives the root's own Head with index 0. Null means that the table holds no
// volume map or that the row lies outside it.
const TAreaRows* THexAreaTable::VolumeRows(int64_t root, int64_t child, int64_t& index) const
{
    if (!IsVolumeMap() || !Inside(FAreas.Roots, root)) return nullptr;
    const TAreaRoot& r = FAreas.Roots[size_t(root)];
    if (child < 0) {
        index = 0;
        return &r.Head;
    }
    const std::vector<int64_t>& starts = FRunStarts[size_t(root)];
    if (child >= starts.back()) return nullptr;
    // The last run that starts at or before the child.
    const size_t run = size_t(std::upper_bound(starts.begin(), starts.end(), child) - starts.begin()) - 1;
    index = child - starts[run];
    return &r.Children[run];
}

// Gives the sector that holds the row's first byte, rounding down. With Byte 1024, ByteStep 1024
// and 512-byte sectors, index 3 is byte 4096, so sector 8. A negative Byte marks rows without a
// place.
bool THexAreaTable::VolumeSector(const TAreaRows& rows, int64_t index, int64_t& sector) const
{
    int64_t byte = 0;
    if (rows.Byte < 0 || !Progression(rows.Byte, index, rows.ByteStep, byte) || byte < 0) return false;
    sector = byte / FBytesPerSector;
    return true;
}

std::string THexAreaTable::CellText(const TAreaRows& rows, int64_t index, int column) const
{
    if (column != 0 && column != 1) return {};
    const TAreaCell& cell = rows.Cells[size_t(column)];
    if (cell.Label == TAreaLabel::None) return {};
    if (cell.Label == TAreaLabel::Name) return rows.Name;
    const std::string format = LabelFormat(cell.Label);
    const size_t at = format.find("%s");
    if (at == std::string::npos) return format;
    int64_t number = 0;
    // A sector label takes its number from the row's byte position, others from Number and
    // NumberStep: "Block %s" with Number 10, step 2 and index 3 reads "Block 16". A number that
    // can't be formed empties the whole cell.
    if (cell.IsSector ? !VolumeSector(rows, index, number) : !Progression(cell.Number, index, cell.NumberStep, number))
        return {};
    return format.substr(0, at) + (cell.Grouped ? FormatThousands(number) : Plain(number)) + format.substr(at + 2);
}

std::string THexAreaTable::Text(int64_t root, int64_t child, int column) const
{
    if (root < 0 || root >= RootCount() || child >= ChildCount(root) || child < -1) return {};
    switch (State) {
        case tsPhysical: {
            if (child >= 0 || column != 0) return {};
            TDriveInfo* found = VolumeByIdentity(FVolumes[size_t(root)]);
            if (!found) return {};
            TDriveInfo& v = *found;
            const std::string system = TDrives::GetSystemNameBySystem(v, false);
            const std::string size = FormatSize(Drives.GetSize(v, false));
            const std::string first = FormatLang(Lang_s_Goto[10].empty() ? std::string("Sector: %s") : Lang_s_Goto[10],
                                                 FormatThousands(v.FirstSector));
            // Four lines in a single cell: caption, file system with size, drive type and first
            // sector.
            return v.Caption + "\n" + (system.empty() ? size : system + " [" + size + "]") + "\n" +
                   TDrives::GetDriveTypeCaption(v) + "\n" + first;
        }
        case tsFile: {
            const TFileFragment& f = FFragments[size_t(root)];
            if (child < 0) return column == 0 ? "Fragment " + Plain(root) : "[" + Plain(f.SectorCount) + " sectors]";
            // Tested before the sector texts because the mark takes the place of the last row
            // kept.
            if (IsFaded(root, child)) return column == 0 ? "" : "[Truncated]";
            if (column == 0) return Plain(child);
            // A run at -1 has no sectors on the drive, so adding the child to it would name a
            // false place.
            if (f.FirstSectorInDrive == -1) return "[Sparse]";
            return AreaPlaceText("Sector", f.FirstSectorInDrive + child, false);
        }
        default: {
            int64_t index = 0;
            const TAreaRows* rows = VolumeRows(root, child, index);
            return rows ? CellText(*rows, index, column) : std::string();
        }
    }
}

bool THexAreaTable::Target(int64_t root, int64_t child, int64_t& sector) const
{
    if (root < 0 || root >= RootCount() || child >= ChildCount(root) || child < -1) return false;
    switch (State) {
        case tsUnknown: return false;
        case tsPhysical: {
            if (child >= 0) return false;
            const TDriveInfo* v = VolumeByIdentity(FVolumes[size_t(root)]);
            if (!v) return false;
            sector = v->FirstSector;
            return true;
        }
        case tsFile:
            if (child < 0) return false;
            // Counts from the file's start, while the row's text names the sector on the drive. In
            // a run that begins at file sector 8, child 2 jumps to 10.
            sector = FFragments[size_t(root)].FirstSectorInFile + child;
            return true;
        default: {
            int64_t index = 0;
            const TAreaRows* rows = VolumeRows(root, child, index);
            return rows && VolumeSector(*rows, index, sector);
        }
    }
}

bool THexAreaTable::DecodeMFTRecord(TDriveInfo& drive, int64_t root, int64_t child, TFile& result) const
{
    int64_t index = 0;
    const TAreaRows* rows = child < 0 ? nullptr : VolumeRows(root, child, index);
    if (!rows || rows->Record < 0 || rows->Byte < 0) return false;
    int64_t record = 0, byte = 0;
    // The record number and its byte position advance with the same index, so both describe the
    // same row.
    if (!Progression(rows->Record, index, rows->RecordStep, record) ||
        !Progression(rows->Byte, index, rows->ByteStep, byte))
        return false;
    return DecodeAreaRecord(drive, record, byte, result);
}

bool THexAreaTable::JumpEnabled(int64_t root, int64_t child) const
{
    int64_t sector = 0;
    if (!Target(root, child, sector)) return false;
    // A volume's rows go where they have a place; a disk's volumes always; a file's fragments by their sectors.
    return State != tsFile || child >= 0;
}

bool THexAreaTable::IsRed(int64_t root, int64_t child) const
{
    int64_t index = 0;
    const TAreaRows* rows = child < 0 ? nullptr : VolumeRows(root, child, index);
    return rows && rows->Deleted;
}

// The mark shows only where the cap cut the run: with 97 children for 500 sectors child 96 is
// faded, while a run shown in full has no such row.
bool THexAreaTable::IsFaded(int64_t root, int64_t child) const
{
    return State == tsFile && Inside(FFragments, root) && child >= 0 &&
           FFragmentChildren[size_t(root)] < FFragments[size_t(root)].SectorCount &&
           child == FFragmentChildren[size_t(root)] - 1;
}
