// TfrStatusBar: the bottom of the main window. Lines that describe the
// selection or the running analysis, the analysis progress with its clock,
// and the thumbnail progress.
#pragma once

#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "exe/mainwindow/uStatusTexts.h"

class QImage;
class QLabel;
class TfrmSearchImage;
class QProgressBar;
class QToolButton;
class QGridLayout;

class TfrStatusBar : public QWidget {
    Q_OBJECT
public:
    explicit TfrStatusBar(QWidget* parent = nullptr);

    // Milliseconds of the clock the analysis time is measured with (tests replace it).
    std::function<int64_t()> Now;
    std::function<void()> OnThumbnailsAbort;
    std::function<void(int percent)> OnTitleProgress;
    // The folder of a search result; empty outside search results.
    std::function<std::string(int64_t fileNumber)> OnGetSearchLocation;
    // The picture that moves during an analysis.
    TfrmSearchImage* SearchImage() const { return frmSearchImage; }

    void StartAnalyse(int32_t iconIndex);
    void StopAnalyse();
    void SetAnalyseProgress(double position);
    void TimePause();
    void TimeContinue();
    void UpdateTimeRemaining();
    void ThumbnailStart();
    void ThumbnailStop();
    void ThumbnailProgress(double position);

    void ClearInfo();
    int32_t AddInfo(const std::string& caption, const std::string& value, int64_t freeSize = 0, int64_t size = 0);
    void ReplaceInfo(int32_t number, const std::string& caption, const std::string& value, int64_t freeSize, int64_t size);
    void ChangeIcon(int32_t iconIndex);
    // The previewed picture: its size becomes a line, once per filling.
    void ImageReceived(const QImage& picture);
    void ChangeLanguage();

    void ShowAnalysisInfo(int32_t drive, int32_t foundCount);
    void ShowDrivesInfo(const std::vector<int32_t>& drives);
    void ShowFilesInfo(const std::vector<int64_t>& files, bool deleted, int64_t count);
    void ShowSelectedCount(int64_t count);
    void ShowComputerInfo(const std::string& caption);
    void ShowGroupInfo(const std::string& caption, int64_t count);
    void ShowSearchInfo(const std::string& text, int64_t count);
    void ShowRecoveringInfo();

    // Texts of the lines as shown (for tests and the test hooks).
    std::vector<std::string> Lines() const;
    std::string TimeRemainingText() const;
    int ProgressValue() const;
    bool Analysing() const { return FAnalysing; }
    int64_t TimerInterval() const { return tmrTimeRemaining.interval(); }

private:
    struct TLine {
        QLabel* Caption;
        QLabel* Value;
        QLabel* Bar;
    };
    void SetLine(int32_t k, const std::string& caption, const std::string& value, int64_t freeSize, int64_t size);
    int64_t NowMs() const;

    static constexpr int32_t MaxLines = 14;
    std::vector<TLine> lines_;
    int32_t FItemsCount = 0;
    QLabel* imgIcon;
    TfrmSearchImage* frmSearchImage;
    QWidget* pnStatus;
    QLabel* lblProgress;
    QProgressBar* pbProgress;
    QLabel* lblTimeRemainingCaption;
    QLabel* lblTimeRemainingValue;
    QWidget* pnThumbnails;
    QLabel* lblThumbnails;
    QProgressBar* pbThumbnails;
    QToolButton* sbtnThumbnailsAbort;
    QTimer tmrTimeRemaining;
    TAnalyseClock clock_;
    bool FAnalysing = false;
    bool FPhotoResolution = false;  // the picture-size line of this filling is shown
    bool FAnalyseFirstProgress = false;
    double FAnalysePosition = 0;
};
