// The analysis driver: the routines that analyse a drive. Its run flags,
// options and hooks are in e_uRunState.h.
//
// Everything runs on the GUI thread. Long loops let the message loop run and
// end as soon as IsAnalysing is cleared (the Stop command does that).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/base/e_uRunState.h"
#include "engine/base/e_uWindowMarks.h"
#include "engine/base/e_uDriveInfo.h"
#include "engine/e_uGeneral.h"
#include "engine/e_uTypes.h"

// The frame of every reader's AnalyseSystem: progress from 0, the drive
// partial while it runs, the reader's before and after steps around
// describing the drive and walking it (the walk only when the description
// held and the analysis was not stopped), then full with progress 1 unless
// it was stopped or the description failed. An exception in describe or walk goes to failed, if given.
struct TReaderAnalysis {
    std::function<void()> Before;
    std::function<bool()> Describe;
    std::function<void()> Walk;
    std::function<void()> After;
    std::function<void()> Failed;
};
void RunReaderAnalysis(TDriveInfo& drive, const TReaderAnalysis& steps);

// The analysis entry: clears the drive's results and analyses it.
void AnalyseDrive(int32_t driveNumber);
// One volume through the reader of its file system.
void AnalyseFileSystem(int32_t driveNumber);
// Every volume of a physical drive as a sub-drive.
void AnalysePhysicalDrive(int32_t driveNumber);
// Every sector offered to the partition search, the chosen readers and the carver.
void FullScanDrive(int32_t driveNumber);
// The carver alone over every sector of the drive, or over sectorCount
// sectors from firstSector (relative to the drive; -1: to the drive's end).
void DeepAnalyseDrive(int32_t driveNumber, int64_t firstSector = 0, int64_t sectorCount = -1);
// Threads a reader may run beside the analysis thread (reading and decoding
// ahead of it): none on one usable core, one on two or three, two from four.
int AnalysisHelperThreads();
void DoTaskbarProgressState(int32_t state);
void DoTaskbarProgressValue(int64_t value);

// Sectors read at once by the full scan and the deep analysis.
constexpr int64_t FULL_SCAN_WINDOW = 512;
constexpr int64_t FULL_SCAN_WINDOW_VMWARE = 128;
constexpr int64_t DEEP_ANALYSE_WINDOW = 256;
// Bytes the deep analysis reads ahead of the carver: the carver's pool must
// follow a file's end to its last sector before the carver gets there, and a
// file's end is followed on one thread.
constexpr int64_t DEEP_ANALYSE_AHEAD_BYTES = 32 << 20;
