/*
 * Runs the thumbnail work on the GUI thread, with one timer delaying the start and another
 * delaying the progress display. Start stores the list and restarts the delay, and the tick then
 * either aborts a run in progress or enters CreateThumbnails. FCreating marks a run in progress,
 * and FCanAbort carries the wish to stop into the loop.
 */
#include "exe/filelist/uThumbnails.h"

#include <QScopeGuard>

#include "foundation/uMessageLoop.h"

TThumbnailLoop::TThumbnailLoop(QObject* parent) : QObject(parent)
{
    tmrThumbnails.setInterval(300);
    tmrShowThumbnailsProgress.setInterval(500);
    tmrShowThumbnailsProgress.setSingleShot(true);
    connect(&tmrThumbnails, &QTimer::timeout, this, [this] {
        // A loop still running is stopped; the next tick starts over.
        if (FCreating) {
            // The timer keeps running here, because the aborted loop is still further down the
            // call stack and can only end after this handler returns.
            Abort();
            return;
        }
        tmrThumbnails.stop();
        CreateThumbnails();
    });
    connect(&tmrShowThumbnailsProgress, &QTimer::timeout, this, [this] {
        if (FCreating && !FCanAbort && OnThumbnailStart) OnThumbnailStart();
    });
}

void TThumbnailLoop::SetIntervals(int startMs, int progressMs)
{
    tmrThumbnails.setInterval(startMs);
    tmrShowThumbnailsProgress.setInterval(progressMs);
}

void TThumbnailLoop::Start(std::vector<int64_t> files, const std::function<bool(int64_t)>& isFile, bool showProgress)
{
    FFiles = std::move(files);
    FIsFile = isFile;
    FShowProgress = showProgress;
    FLastProgress = 0;
    FFilesCount = 0;
    for (int64_t n : FFiles)
        if (!FIsFile || FIsFile(n)) ++FFilesCount;
    if (showProgress && OnThumbnailProgress) OnThumbnailProgress(0);
    // Starting an active timer restarts its interval, so a burst of calls leads to one run for the
    // last list.
    tmrThumbnails.start();
}

void TThumbnailLoop::Abort()
{
    FCanAbort = true;
    if (OnThumbnailAbort) OnThumbnailAbort();
    if (OnThumbnailStop) OnThumbnailStop();
}

void TThumbnailLoop::CreateThumbnails()
{
    if (!OnGetThumbnail) return;
    FCanAbort = false;
    FCreating = true;
    if (FShowProgress) tmrShowThumbnailsProgress.start();
    bool canBreak = false;
    int counted = 0;
    // The list may change while the message loop runs: work on this run's copy.
    const std::vector<int64_t> files = FFiles;
    {
        // The loop is idle again however the run ends.
        const auto idle = qScopeGuard([this] {
            FCreating = false;
            tmrShowThumbnailsProgress.stop();
        });
        for (size_t i = 0; i < files.size(); ++i) {
            canBreak = false;
            if (OnGetThumbnail(files[i], canBreak) && OnItemChanged) OnItemChanged(static_cast<int>(i));
            if (canBreak) {
                // The retry begins again at the first file, and OnThumbnailStop is held back since
                // the work isn't finished.
                tmrThumbnails.start();  // try again later
                break;
            }
            if (FShowProgress && (!FIsFile || FIsFile(files[i]))) {
                ++counted;
                const double progress = FFilesCount > 0 ? static_cast<double>(counted) / FFilesCount : 0;
                // FLastProgress outlives a retry, so the display never steps back: after a break
                // at 2 of 4 (0.5), the next report is 3 of 4 (0.75).
                if (OnThumbnailProgress && FFilesCount > 0 && progress > FLastProgress) {
                    FLastProgress = progress;
                    OnThumbnailProgress(progress);
                }
            }
            ProcessMessagesNow();
            if (FCanAbort) break;
        }
    }
    if (!canBreak && OnThumbnailStop) OnThumbnailStop();
}
