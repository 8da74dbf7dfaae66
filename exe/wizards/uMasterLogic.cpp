/*
 * Holds the wizard's decisions as free functions that touch no widget: which buttons a page shows,
 * how progress and remaining time are worked out, how drives are ordered, and what a drive is
 * offered. Most of them depend on their arguments alone; the type proposal and the found-drives
 * count also read the global Drives list, and the two availability checks read AnalyseDriverLinks.
 * AnalyseTypeBoxes builds the box list first, and AnalyseTypeDefaultsFor then returns ticks in the
 * same order, so both must be used with the same list.
 */
#include "exe/wizards/uMasterLogic.h"

#include <QString>
#include <algorithm>
#include <cmath>
#include <iterator>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/drives/e_uDrives.h"
#include "engine/base/e_uReaderTable.h"
#include "foundation/uCommonLanguage.h"

// Starts from the defaults in TMasterButtons and changes only what differs per page, so an unknown
// page number gets a plain Back, Next and Close.
TMasterButtons MasterButtons(int page, bool hasStartNode, bool pageAllowsNext)
{
    TMasterButtons b;
    switch (page) {
    case mpWelcome:
        b.BackVisible = false;
        break;
    case mpChooseDrive:
        b.NextEnabled = pageAllowsNext;
        break;
    case mpAnalyseType:
        b.BackVisible = !hasStartNode;
        b.NextEnabled = pageAllowsNext;
        break;
    // During a run the Next button turns into Stop and is the one button left enabled.
    case mpProgress:
        b.BackEnabled = false;
        b.CloseEnabled = false;
        b.NextCaption = ncStop;
        b.NextIsCancel = true;
        break;
    case mpFinish:
        // Back leads to the type page of the same drive in both modes: the
        // result page may advise another analysis.
        b.CloseEnabled = false;
        b.NextCaption = ncFinish;
        break;
    default:
        break;
    }
    return b;
}

// With scale 0.8 and base 0.1, a reader at 0.5 gives 0.5 * 0.8 + 0.1 = 0.5. NaN is tested by
// itself because it fails both comparisons and would be returned as it is.
double MapAnalyseProgress(double position, double scale, double base)
{
    const double b = position * scale + base;
    if (std::isnan(b) || b >= 1) return 1;
    if (b <= 0) return 0;
    return b;
}

int64_t SteadyClockMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Negative times count as zero. 3725 seconds give 3725 / 3600 = 1, 125 / 60 = 2 and a rest of 5,
// so "1:02:05".
std::string FormatClockTime(int64_t seconds)
{
    if (seconds < 0) seconds = 0;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds % 3600 / 60), static_cast<long long>(seconds % 60));
    return text;
}

// Assumes an even pace: 30000 ms at position 0.25 mean 120000 ms in total, so 90 seconds are left.
int64_t RemainingSeconds(int64_t elapsedMs, double position)
{
    // Written as a negated comparison so that NaN also ends here, and so that the division below
    // never sees a position near zero.
    if (!(position >= 0.001)) return -1;
    if (position >= 1 || elapsedMs <= 0) return 0;
    const double left = (static_cast<double>(elapsedMs) / position - static_cast<double>(elapsedMs)) / 1000.0;
    // A stalled start can promise centuries; keep the figure printable.
    return static_cast<int64_t>(std::min(left, 1e12));
}

// The step is one percent of the time left, held between 1 and 5 seconds: 250 s give 2000 ms, 900
// s give 5000 ms. The -1 of "no estimate" gives 1000 ms.
int RemainingRefreshMs(int64_t remainingSeconds)
{
    const int64_t step = std::clamp<int64_t>(remainingSeconds / 100, 1, 5);
    return static_cast<int>(step * 1000);
}

// The volume test comes first, so a mounted or found volume still ranks 4 or 5; the later tests
// see non-volumes only.
int MasterDriveRank(const TDriveInfo& d)
{
    if (d.DriveTypes.Contains(dtVolume)) return TDrives::IsRemovable(d) || TDrives::IsFloppy(d) ? 4 : 5;
    if (d.DriveTypes.Contains(dtFound)) return 2;
    if (TDrives::IsMounted(d)) return 1;
    return 3;
}

namespace {

int CompareNoCase(const std::string& a, const std::string& b)
{
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive);
}

}  // namespace

// Equal ranks mean both drives are volumes or neither is, so testing one of them is enough.
// Volumes with a letter come before those without and are sorted by it; the rest go by caption.
bool MasterDriveBefore(const TDriveInfo& a, const TDriveInfo& b)
{
    const int ra = MasterDriveRank(a), rb = MasterDriveRank(b);
    if (ra != rb) return ra < rb;
    if (a.DriveTypes.Contains(dtVolume)) {
        const bool la = !a.DriveLetter.empty(), lb = !b.DriveLetter.empty();
        if (la != lb) return la;
        if (la) return CompareNoCase(a.DriveLetter, b.DriveLetter) < 0;
    }
    return CompareNoCase(a.Caption, b.Caption) < 0;
}

namespace {

// Where each file system comes from, by the reader's name; a reader not
// named here shows its name alone.
struct TBoxText {
    const char* Name;
    const char* Caption;
};
// The row's position is also its index into Lang_MasterFileOptions, so inserting or moving a row
// here needs the same change in the language texts.
constexpr TBoxText BoxTexts[] = {
    {"FAT", "FAT (Windows, macOS, Linux, Android)"},
    {"exFAT", "exFAT (Windows, macOS, Linux, Android)"},
    {"NTFS", "NTFS (Windows)"},
    {"ReFS", "ReFS (Windows Server)"},
    {"APFS", "APFS (macOS)"},
    {"HFS+", "HFS+ (macOS)"},
    {"Ext", "Ext2/3/4 (Linux)"},
    {"XFS", "XFS (Linux)"},
    {"Btrfs", "Btrfs (Linux)"},
    {"ReiserFS", "ReiserFS (Linux)"},
    {"UFS", "UFS (FreeBSD, OpenBSD, NetBSD, Solaris)"},
    {"HikvisionFS", "HikvisionFS (Hikvision DVR)"},
};

}  // namespace

std::string AnalyseTypeBoxCaption(const std::string& name)
{
    // The language's captions are in the order of the table.
    for (size_t i = 0; i < std::size(BoxTexts); ++i)
        if (name == BoxTexts[i].Name)
            return Lang_MasterFileOptions[i].empty() ? BoxTexts[i].Caption : Lang_MasterFileOptions[i];
    return name;
}

std::vector<TAnalyseTypeBox> AnalyseTypeBoxes()
{
    std::vector<TAnalyseTypeBox> boxes;
    for (const TFileSystemReader* reader : AllFileSystemReaders()) {
        // A reader without variants is skipped, which also keeps the front() call below valid.
        if (!reader || reader->Variants.empty()) continue;
        TAnalyseTypeBox box;
        box.Reader = reader;
        box.Name = reader->GroupName.empty() ? reader->Variants.front().Name : reader->GroupName;
        box.Caption = box.Name;
        box.Caption = AnalyseTypeBoxCaption(box.Name);
        for (const TFileSystemVariant& v : reader->Variants) box.Systems.Include(v.FileSystem);
        boxes.push_back(std::move(box));
    }
    return boxes;
}

// A drive that is not physical and has an unknown file system loses the fast choice, as there is
// nothing known to read. A wrong drive number keeps the fast proposal.
TAnalyseTypeDefaults AnalyseTypeDefaultsFor(int32_t n, const std::vector<TAnalyseTypeBox>& boxes)
{
    // A full analysis searches for every file system the program reads: lost
    // partitions need not be of the kind the drive shows now.
    TAnalyseTypeDefaults d;
    d.Ticked.assign(boxes.size(), true);
    if (!Drives.IsWrongNumber(n)) {
        const TDriveInfo& drive = Drives.List[size_t(n)];
        if (!Drives.IsPhysical(n) && drive.FileSystem == fsUnknown) {
            d.Fast = false;
            d.FastEnabled = false;
        }
    }
    return d;
}

bool MasterShowDrivesCounter(bool fullAnalyse, bool onlyDeep, bool physical)
{
    return fullAnalyse ? !onlyDeep : physical;
}

// The order of the tests matters: a stop wins over anything found, and a full analysis counts as
// ended even with nothing found.
TMasterOutcome MasterOutcome(bool stopped, bool fullAnalyse, bool physical, int64_t found)
{
    if (stopped) return moStopped;
    if (fullAnalyse || found > 0) return moEnded;
    return physical ? moNothingOnDisk : moNothing;
}

// Sub-drive numbers that are no longer valid are left out: three entries with one invalid give 2.
// An empty list gives 1, the drive itself.
int32_t MasterDrivesFound(int32_t driveNumber, bool fullAnalyse, int64_t folders, int64_t files)
{
    if (fullAnalyse && folders == 0 && files == 0) return 0;
    if (Drives.IsWrongNumber(driveNumber)) return 1;
    int32_t count = 0;
    for (int32_t sub : Drives.List[size_t(driveNumber)].SubDrives)
        if (!Drives.IsWrongNumber(sub)) ++count;
    return std::max(count, 1);
}

bool FullAnalyseAvailable()
{
    return static_cast<bool>(AnalyseDriverLinks.PartRecCheckForNewPartition);
}

// The carver needs both links set; one alone does not count.
bool DeepAnalyseAvailable()
{
    return static_cast<bool>(AnalyseDriverLinks.DeepAnalyseSystem) &&
           static_cast<bool>(AnalyseDriverLinks.DoBeforeDeepAnalyse);
}
