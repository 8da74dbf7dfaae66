/*
 * Orders the entry numbers of the file and drive lists. Sort turns each number into a key with its
 * tier, the sorted column's value and the name, sorts the keys and writes the numbers back. Keys
 * are compared by tier first, then by column, and for some columns by name. Drive roots in drive
 * content go through CompareDrives instead, which reads the drive list during the comparison, so
 * that list must not change while a sort runs.
 */
#include "exe/filelist/uFileListSort.h"

#include <algorithm>
#include <cmath>

#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"
#include "foundation/uListHelpers.h"

namespace {

// Tiers are compared by value, so the order of declaration is the ascending order in the list.
enum TTier : uint8_t { tDeepRoot, tLostAndFound, tLostChild, tDriveRoot, tFolder, tFile };

int Sign(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

std::string_view Extension(std::string_view name)
{
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
}

}  // namespace

// Days become whole milliseconds, so times that differ by less than the rounding compare equal;
// 1.5 gives 129600000.
int64_t DateTimeTicks(TDateTime value)
{
    if (!std::isfinite(value)) return InvalidTicks;
    const double ms = std::round(value * 86400000.0);
    // Casting a double outside the int64_t range is undefined, so such values are turned away
    // first.
    if (ms <= -9.2e18 || ms >= 9.2e18) return InvalidTicks;
    return static_cast<int64_t>(ms);
}

// The higher rank is listed first when ascending: fixed volumes 5, removable or floppy ones 4,
// found drives 2, mounted ones 1, the rest 3.
int32_t DriveSortRank(int32_t n)
{
    if (Drives.IsVolume(n)) return Drives.IsRemovable(n) || Drives.IsFloppy(n) ? 4 : 5;
    if (Drives.IsFound(n)) return 2;
    if (Drives.IsMounted(n)) return 1;
    return 3;
}

TFileSorter::TFileSorter(TFileSortOptions options) : options_(std::move(options))
{
    if (options_.Direction != -1) options_.Direction = 1;
}

// Looks a type up once per extension: "a.TXT" and "b.txt" share the entry ".txt", and names
// without a dot share the empty one. The result is a view, valid only while the stored text stays
// in place.
std::string_view TFileSorter::TypeText(std::string_view name, bool folder)
{
    if (folder) return Lang_e_General[6];
    const std::string ext = LowerCaseAscii(std::string(Extension(name)));
    if (const auto found = typeOf_.find(ext); found != typeOf_.end()) return typeTexts_[found->second];
    typeTexts_.push_back(options_.TypeOf ? options_.TypeOf(std::string(name)) : Files.GetType(std::string(name)));
    typeOf_.emplace(ext, typeTexts_.size() - 1);
    return typeTexts_.back();
}

TFileSortKey TFileSorter::Key(int64_t n)
{
    TFileSortKey k;
    k.FileNumber = n;
    // A number the catalog rejects keeps default values and sorts among the files, so the list
    // loses no row.
    if (Files.IsWrongNumber(n)) {
        k.Tier = tFile;
        return k;
    }
    const bool folder = Files.IsFolder(n);
    const int64_t first = Files.FirstCluster(n);
    k.Name = Files.Name(n);
    k.Prefix = NaturalPrefixKey(k.Name);
    k.Number = NaturalNumberKey(k.Name);
    // The special clusters are tested before the folder flag, which keeps these entries out of the
    // folder tier.
    if (first == CLUSTER_DEEP_ANALYSE) k.Tier = tDeepRoot;
    else if (first == CLUSTER_LOST_AND_FOUND) k.Tier = tLostAndFound;
    else if (Files.ParentCluster(n) == CLUSTER_LOST_AND_FOUND) {
        k.Tier = tLostChild;
        // The low 32 bits are read as unsigned: -5 becomes 4294967291.
        k.LostId = static_cast<uint32_t>(static_cast<uint64_t>(first) & 0xFFFFFFFFu);
    } else if (first == CLUSTER_ROOT_DIR) {
        k.Tier = tDriveRoot;
        k.Drive = Files.DriveNumber(n);
    } else {
        k.Tier = folder ? tFolder : tFile;
    }
    // Column holds a drive column here, so the file columns below must not be read from it.
    if (k.Tier == tDriveRoot && options_.DriveContent) return k;
    switch (options_.Column) {
    case scType:
        k.Text = TypeText(k.Name, folder);
        break;
    case scSize:
        k.Primary = Files.Size(n);
        break;
    case scStatus:
        k.Text = Files.StatusText(n, options_.AllFilesDeleted);
        break;
    case scModified:
        k.Primary = DateTimeTicks(Files.TimeStamp(n).dtModified);
        break;
    case scCreated:
        k.Primary = DateTimeTicks(Files.TimeStamp(n).dtCreated);
        break;
    default:
        break;
    }
    return k;
}

int TFileSorter::CompareDrives(int32_t a, int32_t b) const
{
    if (Drives.IsWrongNumber(a) || Drives.IsWrongNumber(b)) return 0;
    // Sub-drives keep the order in which they were found, after the others.
    const bool subA = Drives.IsSubDrive(a), subB = Drives.IsSubDrive(b);
    // This and the rank come before the column, so the kinds of drives stay together whichever
    // column is sorted.
    if (subA != subB) return subA ? 1 : -1;
    if (subA) return Sign(a, b);
    const int32_t ra = DriveSortRank(a), rb = DriveSortRank(b);
    if (ra != rb) return ra > rb ? -1 : 1;
    const TDriveInfo& da = Drives.List[a];
    const TDriveInfo& db = Drives.List[b];
    int r = 0;
    switch (options_.DriveContent ? options_.Column : dscName) {
    case dscKind:
        r = NaturalCompare(TDrives::GetDriveTypeCaption(da), TDrives::GetDriveTypeCaption(db));
        break;
    case dscSize:
        r = Sign(Drives.GetSize(a, false), Drives.GetSize(b, false));
        break;
    case dscFreeSize:
        r = Sign(da.aFreeSize, db.aFreeSize);
        break;
    case dscFileSystem:
        r = CompareTextIgnoreCase(TDrives::GetSystemNameBySystem(da, true), TDrives::GetSystemNameBySystem(db, true));
        break;
    default:
        break;
    }
    if (r != 0) return r;
    // Only volumes have ranks 4 and 5, so with equal ranks testing one drive is enough. Those with
    // a letter come first.
    if (Drives.IsVolume(a)) {
        const bool la = !da.DriveLetter.empty(), lb = !db.DriveLetter.empty();
        if (la != lb) return la ? -1 : 1;
        if (la) return CompareTextIgnoreCase(da.DriveLetter, db.DriveLetter);
    }
    return NaturalCompare(da.Caption, db.Caption);
}

int TFileSorter::CompareAscending(const TFileSortKey& a, const TFileSortKey& b) const
{
    if (a.Tier != b.Tier) return a.Tier < b.Tier ? -1 : 1;
    auto byName = [&] {
        if (a.Prefix != b.Prefix) return a.Prefix < b.Prefix ? -1 : 1;
        // All ones in a's number skips this shortcut and leaves the decision to the full
        // comparison.
        if (a.Number != b.Number && a.Number != ~uint64_t(0)) return a.Number < b.Number ? -1 : 1;
        return NaturalCompare(a.Name, b.Name);
    };
    switch (a.Tier) {
    case tDeepRoot:
    case tLostAndFound:
        return 0;
    case tLostChild:
        return Sign(a.LostId, b.LostId);
    case tDriveRoot:
        if (options_.DriveContent) return CompareDrives(a.Drive, b.Drive);
        break;
    default:
        break;
    }
    switch (options_.Column) {
    case scType:
        // Equal types give 0, so the stable sort keeps such entries in their previous order.
        return CompareTextIgnoreCase(a.Text, b.Text);
    case scStatus:
        if (const int r = CompareTextIgnoreCase(a.Text, b.Text)) return r;
        return byName();
    case scSize:
    case scModified:
    case scCreated:
        if (a.Primary != b.Primary) return a.Primary < b.Primary ? -1 : 1;
        return byName();
    default:
        return byName();
    }
}

int TFileSorter::Compare(int64_t a, int64_t b)
{
    const TFileSortKey ka = Key(a);
    const TFileSortKey kb = Key(b);
    return Compare(ka, kb);
}

// Builds each key once, not at every comparison. Descending swaps the arguments, which reverses
// the tiers too (files before folders), while equal entries still keep their order.
void TFileSorter::Sort(std::vector<int64_t>& items)
{
    std::vector<TFileSortKey> keys;
    keys.reserve(items.size());
    for (int64_t n : items) keys.push_back(Key(n));
    if (options_.Direction < 0)
        std::stable_sort(keys.begin(), keys.end(),
                         [this](const TFileSortKey& a, const TFileSortKey& b) { return CompareAscending(b, a) < 0; });
    else
        std::stable_sort(keys.begin(), keys.end(),
                         [this](const TFileSortKey& a, const TFileSortKey& b) { return CompareAscending(a, b) < 0; });
    for (size_t k = 0; k < keys.size(); ++k) items[k] = keys[k].FileNumber;
}
