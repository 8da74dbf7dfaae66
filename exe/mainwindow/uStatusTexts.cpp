/*
 * Turns raw numbers into what the status bar shows. The clock keeps no running counter: elapsed
 * time is the distance from a start mark that moves forward after a pause, and the remaining time
 * is extrapolated from it and the progress. The resulting seconds can then be formatted and also
 * set the refresh interval. The drive totals are a separate computation over the global drive
 * list.
 */
#include "exe/mainwindow/uStatusTexts.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "engine/drives/e_uDrives.h"
#include "foundation/uLanguage.h"

void TAnalyseClock::Start(int64_t nowMs)
{
    running_ = true;
    pauses_ = 0;
    start_ = nowMs;
}

void TAnalyseClock::Stop()
{
    running_ = false;
    pauses_ = 0;
}

void TAnalyseClock::Pause(int64_t nowMs)
{
    if (!running_) return;
    if (pauses_++ == 0) pausedAt_ = nowMs;
}

void TAnalyseClock::Continue(int64_t nowMs)
{
    if (!running_ || pauses_ == 0) return;
    // Moving the start by the pause's length hides it: started at 1000, paused at 4000, continued
    // at 9000, the start becomes 6000, so at 10000 the elapsed time is 4000.
    if (--pauses_ == 0) start_ += nowMs - pausedAt_;
}

int64_t TAnalyseClock::Elapsed(int64_t nowMs) const
{
    if (!running_) return 0;
    return std::max<int64_t>((pauses_ > 0 ? pausedAt_ : nowMs) - start_, 0);
}

int64_t TAnalyseClock::RemainingSeconds(double position, int64_t nowMs) const
{
    // Written as a negated comparison so that NaN is refused too.
    if (!running_ || !(position >= 0.001)) return -1;
    position = std::min(position, 1.0);
    const double elapsed = static_cast<double>(Elapsed(nowMs));
    // Assumes a steady pace: 30000 ms at position 0.25 gives 120000 - 30000, so 90 seconds.
    const double remaining = (elapsed / position - elapsed) / 1000.0;
    if (!std::isfinite(remaining) || remaining < 0) return 0;
    return static_cast<int64_t>(std::min(remaining, 1e15));
}

std::string FormatRemainingTime(int64_t seconds)
{
    seconds = std::max<int64_t>(seconds, 0);
    return fmt::format("{}:{:02}:{:02}", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
}

int64_t RemainingTimeRefreshMs(int64_t seconds)
{
    // Integer division: 250 seconds gives 2000 ms; the bounds apply below 100 and from 600
    // seconds.
    return std::clamp<int64_t>(seconds / 100, 1, 5) * 1000;
}

// The first valid drive is the reference the others are compared with. Size and FreeSize may hold
// partial sums, so check SizeValid and FreeValid before using them.
TDriveTotals GetDriveTotals(const std::vector<int32_t>& drives)
{
    TDriveTotals totals;
    std::vector<int32_t> valid;
    for (int32_t d : drives)
        if (!Drives.IsWrongNumber(d)) valid.push_back(d);
    if (valid.empty()) return totals;
    const bool physical = Drives.IsPhysical(valid.front());
    const std::string kind = TDrives::GetDriveTypeCaption(Drives.List[valid.front()]);
    const std::string fileSystem = TDrives::GetSystemNameBySystem(Drives.List[valid.front()], false);
    totals.SameKind = true;
    totals.SizeValid = true;
    totals.FreeValid = true;
    bool sameSystem = !physical && !fileSystem.empty();
    for (int32_t d : valid) {
        const TDriveInfo& drive = Drives.List[d];
        if (Drives.IsPhysical(d) != physical || TDrives::GetDriveTypeCaption(drive) != kind) totals.SameKind = false;
        const int64_t size = Drives.GetSize(d, false);
        if (size <= 0) totals.SizeValid = false;
        else totals.Size += size;
        if (!Drives.IsVolume(d) || drive.aFreeSize < 0) totals.FreeValid = false;
        else totals.FreeSize += drive.aFreeSize;
        if (TDrives::GetSystemNameBySystem(drive, false) != fileSystem) sameSystem = false;
    }
    // A total over drives of different kinds (a disk and its own volumes) would count bytes twice.
    if (!totals.SameKind) {
        totals.SizeValid = false;
        totals.FreeValid = false;
    } else {
        totals.KindCaption = kind;
    }
    // A free total is reported only together with a valid size total.
    if (!totals.SizeValid) totals.FreeValid = false;
    if (sameSystem) totals.FileSystem = fileSystem;
    return totals;
}

std::string MainTitleText(int percent)
{
    static const std::string product = "Tarnwick 3.8";
    if (percent < 0) return product;
    return product + " - " + (Lang_Main[6].empty() ? std::string("Analysis") : Lang_Main[6]) + " " +
           std::to_string(percent) + "%";
}
