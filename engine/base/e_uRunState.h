// The analysis's run state: run flags, options of the current analysis,
// progress mapping, the engine's global hooks and the links that join the
// partition search and the carver to the driver (e_uAnalyse.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/e_uWindowMarks.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uTypes.h"

struct TRecognitionProbe;

// Run flags. The engine only reads them; the interface sets and clears them.
extern bool IsAnalysing;
extern bool IsRecovering;
extern bool IsSearching;

struct TPartRecAnalyseInfo {
    bool FullAnalyse = false;  // full scan with partition search instead of the normal analysis
    // The file systems the full scan looks for: any variant chooses its reader.
    TFileSystems AnalyseTypes;
    bool DeepAnalyse = false;  // the signature carver runs too
};
extern TPartRecAnalyseInfo PartRecAnalyseInfo;

// A reader reports progress f (0..1) of its own drive; receivers show
// AnalyseProgressBase + f x AnalyseProgressScale.
extern double AnalyseProgressBase;
extern double AnalyseProgressScale;

enum TViewCategory : uint8_t { vcFiles, vcDrives, vcSubDrives, vcSearchResults };
extern TViewCategory ViewCategory;

// Global hooks: assigned by the interface, called only when assigned.
extern std::function<void(int32_t driveNumber, bool status)> OnChangeAnalysingStatus;
extern std::function<void(double newPosition)> OnAnalyseProgress;
extern std::function<void(int64_t size)> OnRecoveryProgress;
extern std::function<void(int64_t size)> OnAddRecoveryProgress;
extern std::function<void()> OnChangePreview;
extern std::function<std::string(int64_t fileNumber)> OnGetFileLocation;
extern std::function<void()> OnTimePause;
extern std::function<void()> OnTimeContinue;
extern std::function<void(int32_t state)> OnTaskbarProgressState;
extern std::function<void(int64_t value)> OnTaskbarProgressValue;

// Where the drive list's partition search, sub-drives and the signature carver
// join the driver. Each is set by the module that provides it; until then the
// step it names does nothing (the branches that need them cannot be chosen).
struct TAnalyseDriverLinks {
    // Drive list.
    std::function<bool(int32_t driveNumber)> IsDiskIn;
    std::function<void(int32_t driveNumber)> FillVMwareStructure;
    std::function<void(int32_t driveNumber)> DeleteSubdrives;
    // A new sub-drive of driveNumber; its number, -1 when none was made.
    std::function<int32_t(int32_t driveNumber, int32_t icon)> AddSubdrive;
    std::function<void(int32_t driveNumber)> UpdateSubDrivesCaptions;
    std::function<bool()> IsUserAdmin;
    // Partition search during a full scan.
    std::function<void(int32_t driveNumber)> PartRecClearInfo;
    std::function<int32_t(int32_t driveNumber, TFileSystem fileSystem)> PartRecAddSubdrive;
    std::function<void(int32_t driveNumber, int64_t sector, const TByteDynArray& buf, int64_t offset)>
        PartRecCheckForExistPartition;
    std::function<void(int32_t driveNumber, int64_t sector, const TByteDynArray& buf, int64_t offset)>
        PartRecCheckForNewPartition;
    // Closes the sub-drives that end before `sector`; gives the last sector up to
    // which asking again has nothing to do while no sub-drive is added.
    std::function<int64_t(int64_t sector, bool atEnd)> PartRecCheckSubDrivesForEnd;
    // Marks (sets to 1) the sectors of the first `count` of buf (a window
    // from the drive's sector firstSector) that PartRecCheckForExistPartition
    // or PartRecCheckForNewPartition may take, and those where a probe of
    // `also` may hold; the rest they would pass by. In the same pass, when it
    // can, sets bit k of lookMarks[j] for every sector j of the window (as
    // many as marks holds) where probe k of `looks` (at most eight) may hold,
    // and says so; false: lookMarks was left alone.
    std::function<bool(int32_t driveNumber, int64_t firstSector, const TByteDynArray& buf, int64_t bytesPerSector,
                       int64_t count, std::vector<uint8_t>& marks, const std::vector<const TRecognitionProbe*>& also,
                       const std::vector<const TRecognitionProbe*>& looks, uint8_t* lookMarks)>
        PartRecMarkWindow;
    // PartRecMarkWindow in two parts, for a first look taken on another
    // thread: the look as the probes stand now (null: PartRecMarkWindow
    // itself), and the listed volumes' starts.
    std::function<TFirstLook(int32_t driveNumber, int64_t bytesPerSector,
                              const std::vector<const TRecognitionProbe*>& also,
                              const std::vector<const TRecognitionProbe*>& looks)>
        PartRecWindowLook;
    std::function<void(int32_t driveNumber, int64_t firstSector, int64_t count, std::vector<uint8_t>& marks)>
        PartRecMarkVolumeStarts;
    std::function<void(int32_t driveNumber)> PartRecDoAfterAnalyse;
    // The signature carver.
    std::function<bool(int32_t driveNumber)> DoBeforeDeepAnalyse;
    std::function<void(const TByteDynArray& buf, int64_t offset, int64_t sector)> DeepAnalyseSystem;
    std::function<void(int32_t driveNumber, int64_t lastSector)> DoAfterDeepAnalyse;
    // The deep analysis's windows, each shown as soon as it is read (count
    // sectors from firstSector, in order, on the reading thread), before the
    // carver scans it; then the end of the pass, stopped or not.
    std::function<void(int64_t firstSector, int64_t count, std::shared_ptr<const TByteDynArray> window)>
        DeepAnalyseAhead;
    // A first look at a window on the thread that has just read it, while its
    // bytes are in that processor's cache; out of order, any number at once.
    std::function<void(int64_t firstSector, int64_t count, const std::shared_ptr<const TByteDynArray>& window)>
        DeepAnalyseLookFirst;
    std::function<void()> DeepAnalyseAheadEnd;
};
extern TAnalyseDriverLinks AnalyseDriverLinks;

// The driver's entry for a drive (AnalyseDrive), for the catalog's folder
// tree, which lies below the driver; set by the driver.
extern void (*const AnalyseDriveEntry)(int32_t driveNumber);
