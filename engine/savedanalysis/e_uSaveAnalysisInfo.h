// Saving the analysed drives and the catalog to a ".dai" file, and loading
// one back into the drive list and the catalog.
//
// Both run on the GUI thread and let the message loop run through the
// throttled hook; CanAbort (set by the progress dialog's Cancel) ends them.
// A save writes a temporary file beside the target and renames it over the
// target only once it is complete, so a failed or cancelled save leaves the
// previous file as it was. A load merges what it read up to a failure.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/e_uDriveInfo.h"

namespace dai {
class TReader;
}  // namespace dai

struct TDriveAdded {
    int32_t OldNumber = -1;  // the drive's number when it was saved
    int32_t NewNumber = -1;  // its number in the drive list now
    bool Replaced = false;   // a listed drive took the loaded record
};

class TSaveAnalysisInfo {
public:
    bool Save(const std::string& fileName, bool canSaveThumbnails);
    bool Load(const std::string& fileName, bool withThumbnailsOnly);
    // "Tarnwick (DATE).EXT", the date in the short format with characters
    // that file names may not hold replaced by "_".
    static std::string GetDefaultFileName(const std::string& fileExt);

    // Called after a successful load with the numbers of the drives taken.
    std::function<void(const std::vector<int32_t>& drives)> OnLoaded;
    // The progress of the running operation, 0 .. 1.
    std::function<void(double position)> OnProgress;
    // Set by Cancel; every step ends as soon as it sees it.
    bool CanAbort = false;

    // The last operation's outcome, kept until the next one starts.
    const std::vector<TDriveAdded>& DrivesAdded() const { return FDrivesAdded; }
    int64_t FilesAdded() const { return FFilesAdded; }
    bool IncorrectVersion() const { return FIncorrectVersion; }
    bool OperationResult() const { return FOperationResult; }
    // Why the last operation failed; empty when it completed or was cancelled.
    const std::string& LastError() const { return FLastError; }
    // The progress dialog's text: empty until the first file record.
    std::string InfoText(const std::string& format) const;

private:
    bool SaveRun();
    bool LoadRun();
    void MergeDrive(struct TMergeDrive& loaded);
    bool ReadLayouts(dai::TReader& r);
    void RenumberDrives();
    void DescribeTakenDrives();
    void Announce();
    int32_t NewNumberOf(int32_t oldNumber) const;
    bool IsTaken(int32_t newNumber) const;
    void Progress(double position);

    std::string FFileName;
    bool FCanSaveThumbnails = false;
    bool FWithThumbnailsOnly = false;
    bool FOperationResult = false;
    bool FIncorrectVersion = false;
    std::vector<TDriveAdded> FDrivesAdded;
    std::vector<uint64_t> FTakenIdentities;  // of FDrivesAdded's drives, while loading
    int64_t FFilesAdded = 0;
    std::string FLastError;
};

extern TSaveAnalysisInfo SaveAnalysisInfo;

// The drive records of a saved analysis, without merging anything (which
// images it refers to); false with `error` set when they cannot be read.
bool ReadSavedDrives(const std::string& fileName, std::vector<TDriveInfo>& drives, std::string& error);

// Whether the global catalog is being filled from a saved analysis.
extern bool IsLoadingAnalysis;
