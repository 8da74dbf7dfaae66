// The thumbnail loop of the file list's thumbnail view: after a pause it asks
// for each shown file's thumbnail in turn, lets the message loop run between
// files, can be aborted at any point, and shows progress only for a run that
// lasts longer than half a second. A newer start makes the running loop stop
// and the next tick start over.
#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <vector>

class TThumbnailLoop : public QObject {
public:
    explicit TThumbnailLoop(QObject* parent = nullptr);

    // files: the list's entries in display order; isFile tells which count for progress.
    void Start(std::vector<int64_t> files, const std::function<bool(int64_t)>& isFile, bool showProgress);
    void Abort();
    bool Creating() const { return FCreating; }
    void SetIntervals(int startMs, int progressMs);

    // True when the item's picture changed; canBreak: give up for now and retry later.
    std::function<bool(int64_t fileNumber, bool& canBreak)> OnGetThumbnail;
    std::function<void(int index)> OnItemChanged;
    std::function<void()> OnThumbnailStart, OnThumbnailStop, OnThumbnailAbort;
    std::function<void(double)> OnThumbnailProgress;

private:
    void CreateThumbnails();

    QTimer tmrThumbnails, tmrShowThumbnailsProgress;
    std::vector<int64_t> FFiles;
    std::function<bool(int64_t)> FIsFile;
    bool FCreating = false;
    bool FCanAbort = false;
    bool FShowProgress = false;
    int FFilesCount = 0;
    double FLastProgress = 0;
};
