// What the status bar computes without drawing: the analysis clock and its
// remaining-time text, and the totals of several selected drives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The analysis clock. Times are milliseconds of the caller's clock; pauses
// nest (a pause inside a pause counts once) and do not count as elapsed time.
class TAnalyseClock {
public:
    void Start(int64_t nowMs);
    void Stop();
    void Pause(int64_t nowMs);
    void Continue(int64_t nowMs);
    bool Running() const { return running_; }
    bool Paused() const { return pauses_ > 0; }
    int64_t Elapsed(int64_t nowMs) const;
    // Seconds left at this progress (0..1); -1 while there is no estimate yet.
    int64_t RemainingSeconds(double position, int64_t nowMs) const;

private:
    bool running_ = false;
    int32_t pauses_ = 0;
    int64_t start_ = 0;
    int64_t pausedAt_ = 0;
};

// "h:nn:ss" with every whole hour shown (more than 24 hours too).
std::string FormatRemainingTime(int64_t seconds);
// Milliseconds until the next refresh of the remaining time: 1 to 5 seconds.
int64_t RemainingTimeRefreshMs(int64_t seconds);

struct TDriveTotals {
    bool SameKind = false;  // every drive is of the first one's kind
    bool SizeValid = false;
    int64_t Size = 0;
    bool FreeValid = false;
    int64_t FreeSize = 0;
    std::string KindCaption;   // the common kind, empty when they differ
    std::string FileSystem;    // the common file-system name, empty when they differ or for disks
};
TDriveTotals GetDriveTotals(const std::vector<int32_t>& drives);

// The main window's title: the product, and while an analysis runs its word
// and percentage ("Tarnwick 3.8 - Analysis 42%"); percent below 0: none.
std::string MainTitleText(int percent);
