// The analysis wizard's progress page (bar, counters, clock, Stop's pause)
// and its result page.
#pragma once

#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>

#include "exe/wizards/uMasterLogic.h"

class QLabel;
class QProgressBar;

class TfrmMasterProgress : public QWidget {
    Q_OBJECT
public:
    explicit TfrmMasterProgress(QWidget* parent = nullptr, TMasterClock clock = SteadyClockMs);
    ~TfrmMasterProgress() override;

    // Starts the display for a run and takes over the engine's progress hook.
    void PrepareInfo(int32_t driveNumber, bool showDrives, bool fullAnalyse);
    // The progress hook's target: stores the mapped position, the bar follows.
    void SetAnalyseProgress(double position);
    void TimePause();
    void TimeContinue();
    // The run was stopped: later reports (the driver's closing ones) no
    // longer move the bar, and the end keeps it where it stopped.
    void MarkStopped() { FStopped = true; }
    bool Stopped() const { return FStopped; }
    // Ends the display: a completed run shows a full bar.
    void CloseInfo();

    // Display refreshes that the timers make; public for tests.
    void RefreshProgress();
    void RefreshCounters();
    void RefreshTime();

    double AnalysePosition() const { return FAnalysePosition; }
    QProgressBar* Bar() const { return pbMain; }
    QLabel* ProgressLabel() const { return lblProgress; }
    QLabel* ElapsedLabel() const { return lblTimeElapsed; }
    QLabel* RemainingLabel() const { return lblTimeRemaining; }
    QLabel* DrivesLabel() const { return lblDrivesFound; }
    QLabel* FoldersLabel() const { return lblFoldersFound; }
    QLabel* FilesLabel() const { return lblFilesFound; }
    QTimer& TimeTimer() { return tmrTime; }
    // Told every mapped position while the run goes on.
    std::function<void(double position)> OnPositionChanged;
    QTimer& ProgressTimer() { return tmrProgress; }

private:
    TMasterClock FClock;
    int32_t FDriveNumber = -1;
    bool FFullAnalyse = false;
    bool FStopped = false;
    int64_t FStartMs = 0;
    int64_t FPausedMs = 0;
    double FAnalysePosition = 0;
    QLabel *lblDrive, *lblSize, *lblProgress, *lblDrivesFound, *lblFoldersFound, *lblFilesFound, *lblTimeElapsed,
        *lblTimeRemaining;
    QWidget* pnDrives;
    QProgressBar* pbMain;
    QTimer tmrInfo, tmrProgress, tmrTime;
};

class TfrmMasterFinish : public QWidget {
    Q_OBJECT
public:
    explicit TfrmMasterFinish(QWidget* parent = nullptr);
    // stoppedAt: the progress text where a stopped run ended.
    void PrepareInfo(int32_t driveNumber, bool showDrives, bool fullAnalyse, TMasterOutcome outcome = moEnded,
                     const std::string& stoppedAt = std::string());
    QLabel* InfoLabel() const { return lblInfo; }
    QLabel* DrivesLabel() const { return lblDrivesFound; }
    QLabel* FoldersLabel() const { return lblFoldersFound; }
    QLabel* FilesLabel() const { return lblFilesFound; }

private:
    QLabel *lblInfo, *lblDrivesFound, *lblFoldersFound, *lblFilesFound;
    QWidget* pnDrives;
};

// The three counters' texts: drives, folders and files found.
struct TMasterCounts {
    int32_t Drives = 0;
    int64_t Folders = 0;
    int64_t Files = 0;
};
TMasterCounts MasterCounts(int32_t driveNumber, bool fullAnalyse);
