// The analysis wizard's rules that need no widget: the buttons of each page,
// the progress mapping, the clock texts, the drive page's order and the type
// page's proposal for a drive.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/e_uDriveInfo.h"
#include "engine/e_uTypes.h"

struct TFileSystemReader;

// Pages of the analysis wizard.
enum TMasterPage : int { mpWelcome = 0, mpChooseDrive = 1, mpAnalyseType = 2, mpProgress = 3, mpFinish = 4 };
constexpr int MASTER_PAGE_COUNT = 5;

enum TMasterNextCaption : uint8_t { ncNext, ncStop, ncFinish };

struct TMasterButtons {
    bool BackVisible = true;
    bool BackEnabled = true;
    bool NextEnabled = true;
    bool NextIsCancel = false;  // Escape presses it (the Stop of a run)
    bool CloseEnabled = true;
    TMasterNextCaption NextCaption = ncNext;
};

// pageAllowsNext: the drive page has a selection (page 1) or the type page
// accepts its choice (page 2); other pages ignore it.
TMasterButtons MasterButtons(int page, bool hasStartNode, bool pageAllowsNext);

// A reader's fraction mapped through the driver's base and scale into 0..1;
// NaN counts as done.
double MapAnalyseProgress(double position, double scale, double base);

// Milliseconds of a monotonic clock; tests inject their own.
using TMasterClock = std::function<int64_t()>;
int64_t SteadyClockMs();

// "h:nn:ss" with the whole hours, however many (25 hours: "25:00:00").
std::string FormatClockTime(int64_t seconds);
// Seconds left when `elapsedMs` brought the run to `position`; -1 while the
// position is below 0.001 (no estimate yet).
int64_t RemainingSeconds(int64_t elapsedMs, double position);
// How often the estimate is refreshed: every second below 200 s, at most every 5 s.
int RemainingRefreshMs(int64_t remainingSeconds);

// Rank of a drive on the drive page, smaller first: mounted 1, found 2,
// other non-volumes 3, removable or floppy volumes 4, other volumes 5.
int MasterDriveRank(const TDriveInfo& drive);
// Order of two drives of the drive page within their group.
bool MasterDriveBefore(const TDriveInfo& a, const TDriveInfo& b);

// One box of the type page: a reader that a full scan can look for.
struct TAnalyseTypeBox {
    const TFileSystemReader* Reader = nullptr;
    std::string Name;     // the reader's group name or its first variant's
    std::string Caption;  // with the systems it comes from
    TFileSystems Systems; // every variant of the reader
};
// A box's caption: the language's text, else where the file system comes from.
std::string AnalyseTypeBoxCaption(const std::string& name);
// The boxes in the reader table's order.
std::vector<TAnalyseTypeBox> AnalyseTypeBoxes();

struct TAnalyseTypeDefaults {
    bool FastEnabled = true;
    bool Fast = true;
    std::vector<bool> Ticked;  // per box of AnalyseTypeBoxes()
    bool Deep = true;
};
// The proposal for drive n: a physical disk or a drive with a known file
// system gets the fast analysis, any other drive the full one; every file
// system box is ticked.
TAnalyseTypeDefaults AnalyseTypeDefaultsFor(int32_t driveNumber, const std::vector<TAnalyseTypeBox>& boxes);

// Whether the progress and result pages show the found-drives row.
bool MasterShowDrivesCounter(bool fullAnalyse, bool onlyDeep, bool physical);

// How a run ended, as the result page tells it: a stop first; a fast analysis
// that found nothing (on a disk: no volume it could read) points at the full one.
enum TMasterOutcome : uint8_t { moEnded, moStopped, moNothingOnDisk, moNothing };
TMasterOutcome MasterOutcome(bool stopped, bool fullAnalyse, bool physical, int64_t found);
// The found-drives figure: 0 for a full analysis before anything was found,
// else the drive's sub-drives (at least 1).
int32_t MasterDrivesFound(int32_t driveNumber, bool fullAnalyse, int64_t folders, int64_t files);

// Whether the engine can run a full scan, and the signature carver.
bool FullAnalyseAvailable();
bool DeepAnalyseAvailable();
