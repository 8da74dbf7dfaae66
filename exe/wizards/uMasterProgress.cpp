/*
 * Shows how far an analysis run has got, then sums up its outcome. Engine reports arrive through a
 * global hook, which passes them to the one page in HookedPage; the page maps and stores each
 * position, and a single-shot timer brings the bar up to it. Two repeating timers poll the found
 * counts and the clock. PrepareInfo must come first, as it installs the hook and resets the state,
 * and CloseInfo ends the run. The result page reads its numbers through the same MasterCounts, so
 * both pages count alike.
 */
#include "exe/wizards/uMasterProgress.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QStyle>
#include <QVBoxLayout>
#include <cmath>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/catalog/e_uFolders.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"
#include "foundation/uLanguage.h"

namespace {

// The page that the engine's progress hook feeds while it lives.
TfrmMasterProgress* HookedPage = nullptr;

std::string Text(const std::string& text, const char* fallback) { return text.empty() ? fallback : text; }

QString Counter(const std::string& format, const char* fallback, int64_t value)
{
    return QString::fromStdString(FormatLang(Text(format, fallback), FormatThousands(value)));
}

// Hands the new text label back through the reference. The row owns the label and the parent owns
// the row, so callers keep plain pointers and can hide icon and text together by hiding the row.
QWidget* CounterRow(QWidget* parent, QStyle::StandardPixmap icon, QLabel*& label)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* image = new QLabel(row);
    image->setPixmap(parent->style()->standardIcon(icon).pixmap(16, 16));
    label = new QLabel(row);
    layout->addWidget(image);
    layout->addWidget(label, 1);
    return row;
}

}  // namespace

TMasterCounts MasterCounts(int32_t driveNumber, bool fullAnalyse)
{
    TMasterCounts c;
    c.Folders = Folders.FoundCount;
    // The found files include the folders, so these are taken off: 120 found with 20 folders gives
    // 100 files. The clamp keeps a folder count that is larger from showing as a negative number.
    c.Files = std::max<int64_t>(0, int64_t(Files.FoundCount) - c.Folders);
    c.Drives = MasterDrivesFound(driveNumber, fullAnalyse, c.Folders, c.Files);
    return c;
}

TfrmMasterProgress::TfrmMasterProgress(QWidget* parent, TMasterClock clock) : QWidget(parent), FClock(std::move(clock))
{
    setObjectName(QStringLiteral("frmMasterProgress"));
    auto* layout = new QVBoxLayout(this);
    lblDrive = new QLabel(this);
    lblDrive->setTextFormat(Qt::PlainText);
    QFont bold = lblDrive->font();
    bold.setBold(true);
    lblDrive->setFont(bold);
    lblSize = new QLabel(this);
    layout->addWidget(lblDrive);
    layout->addWidget(lblSize);
    auto* barRow = new QHBoxLayout;
    pbMain = new QProgressBar(this);
    pbMain->setRange(0, 100);
    pbMain->setTextVisible(false);
    lblProgress = new QLabel(QStringLiteral("0%"), this);
    lblProgress->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblProgress->setMinimumWidth(40);
    barRow->addWidget(pbMain, 1);
    barRow->addWidget(lblProgress);
    layout->addLayout(barRow);
    pnDrives = CounterRow(this, QStyle::SP_DriveHDIcon, lblDrivesFound);
    layout->addWidget(pnDrives);
    layout->addWidget(CounterRow(this, QStyle::SP_DirIcon, lblFoldersFound));
    layout->addWidget(CounterRow(this, QStyle::SP_FileIcon, lblFilesFound));
    lblTimeElapsed = new QLabel(this);
    lblTimeRemaining = new QLabel(this);
    layout->addWidget(lblTimeElapsed);
    layout->addWidget(lblTimeRemaining);
    layout->addStretch(1);

    // The timers are set up here but not started; PrepareInfo and SetAnalyseProgress do that.
    tmrInfo.setInterval(300);
    tmrProgress.setInterval(500);
    tmrProgress.setSingleShot(true);
    tmrTime.setInterval(1000);
    connect(&tmrInfo, &QTimer::timeout, this, [this] { RefreshCounters(); });
    connect(&tmrProgress, &QTimer::timeout, this, [this] { RefreshProgress(); });
    connect(&tmrTime, &QTimer::timeout, this, [this] { RefreshTime(); });
}

TfrmMasterProgress::~TfrmMasterProgress()
{
    // Another page may have taken the hook over since, so the pointer is cleared only when it
    // still names this one.
    if (HookedPage == this) HookedPage = nullptr;
}

void TfrmMasterProgress::PrepareInfo(int32_t driveNumber, bool showDrives, bool fullAnalyse)
{
    FDriveNumber = driveNumber;
    FFullAnalyse = fullAnalyse;
    FStopped = false;
    HookedPage = this;
    // Captures nothing and looks the page up at each call, so a report that comes after CloseInfo
    // or the destructor finds null and is dropped.
    OnAnalyseProgress = [](double position) {
        if (HookedPage) HookedPage->SetAnalyseProgress(position);
    };
    pnDrives->setVisible(showDrives);
    lblDrivesFound->setText(Counter(Lang_MasterProgress[3], "Drives found: %s", 0));
    lblFoldersFound->setText(Counter(Lang_MasterProgress[4], "Folders found: %s", 0));
    lblFilesFound->setText(Counter(Lang_MasterProgress[5], "Files found: %s", 0));
    lblTimeElapsed->setText(QString::fromStdString(
        FormatLang(Text(Lang_MasterProgress[6], "Time elapsed: %s"), FormatClockTime(0))));
    lblTimeRemaining->setText(QString::fromStdString(Text(Lang_MasterProgress[8], "Time remaining: estimating...")));
    // A number outside the drive list leaves the caption and size texts as they were.
    if (!Drives.IsWrongNumber(driveNumber)) {
        lblDrive->setText(QString::fromStdString(Drives.List[size_t(driveNumber)].Caption));
        lblSize->setText(QString::fromStdString(
            FormatLang(Text(Lang_MasterProgress[2], "Total size: %s"), FormatSize(Drives.GetSize(driveNumber, false)))));
    }
    DoTaskbarProgressState(2);
    FAnalysePosition = 0;
    // Bar, label and taskbar are reset directly, because RefreshProgress returns early when the
    // bar already stands at the wanted value.
    pbMain->setValue(0);
    lblProgress->setText(QStringLiteral("0%"));
    DoTaskbarProgressValue(0);
    FStartMs = FClock();
    lblTimeElapsed->setVisible(fullAnalyse);
    lblTimeRemaining->setVisible(fullAnalyse);
    tmrInfo.start();
    // RefreshTime changes this interval as the estimate moves, so a new run has to put it back to
    // one second.
    tmrTime.setInterval(1000);
    if (fullAnalyse) tmrTime.start();
    else tmrTime.stop();
}

void TfrmMasterProgress::SetAnalyseProgress(double position)
{
    if (FStopped) return;
    FAnalysePosition = MapAnalyseProgress(position, AnalyseProgressScale, AnalyseProgressBase);
    // Zero is drawn at once. Other reports start the timer only when it is idle, so a steady
    // stream cannot keep postponing the redraw: reports at 0, 100 and 200 ms give one redraw at
    // about 500 ms, with the latest position.
    if (FAnalysePosition == 0) RefreshProgress();
    else if (!tmrProgress.isActive()) tmrProgress.start();
    if (OnPositionChanged) OnPositionChanged(FAnalysePosition);
}

// Truncates instead of rounding, so 0.427 shows as 42% and 0.999 as 99%; 100% appears only when
// the position reaches 1. Stopping the timer first drops a pending redraw that a direct call has
// made needless.
void TfrmMasterProgress::RefreshProgress()
{
    tmrProgress.stop();
    const int position = static_cast<int>(std::trunc(pbMain->maximum() * FAnalysePosition));
    if (position == pbMain->value()) return;
    pbMain->setValue(position);
    lblProgress->setText(QStringLiteral("%1%").arg(static_cast<int>(std::trunc(FAnalysePosition * 100))));
    DoTaskbarProgressValue(position);
}

void TfrmMasterProgress::RefreshCounters()
{
    const TMasterCounts c = MasterCounts(FDriveNumber, FFullAnalyse);
    lblDrivesFound->setText(Counter(Lang_MasterProgress[3], "Drives found: %s", c.Drives));
    lblFoldersFound->setText(Counter(Lang_MasterProgress[4], "Folders found: %s", c.Folders));
    lblFilesFound->setText(Counter(Lang_MasterProgress[5], "Files found: %s", c.Files));
}

void TfrmMasterProgress::RefreshTime()
{
    const int64_t elapsed = std::max<int64_t>(0, FClock() - FStartMs);
    lblTimeElapsed->setText(QString::fromStdString(
        FormatLang(Text(Lang_MasterProgress[6], "Time elapsed: %s"), FormatClockTime(elapsed / 1000))));
    const int64_t remaining = RemainingSeconds(elapsed, FAnalysePosition);
    // A negative result means there is no estimate: the text shown before stays, at first the
    // "estimating" one, and so does the interval.
    if (remaining < 0) return;
    lblTimeRemaining->setText(QString::fromStdString(
        FormatLang(Text(Lang_MasterProgress[7], "Time remaining: %s"), FormatClockTime(remaining))));
    tmrTime.setInterval(RemainingRefreshMs(remaining));
}

// Notes the moment for TimeContinue and halts the clock display; the counters' timer keeps
// running.
void TfrmMasterProgress::TimePause()
{
    FPausedMs = FClock();
    tmrTime.stop();
}

// Moves the start forward by the length of the pause. Started at 1000, paused at 5000 and
// continued at 8000, the start becomes 4000 and the elapsed time is still 4000 ms. Each call needs
// its own TimePause before it, since FPausedMs is not cleared.
void TfrmMasterProgress::TimeContinue()
{
    // The pause does not count.
    FStartMs += FClock() - FPausedMs;
    if (FFullAnalyse && !FStopped) tmrTime.start();
}

void TfrmMasterProgress::CloseInfo()
{
    DoTaskbarProgressState(0);
    // Must be tested before FStopped is set below, or a completed run would look like a stopped
    // one and keep its last position.
    if (!FStopped) FAnalysePosition = MapAnalyseProgress(1, 1, 0);
    FStopped = true;  // nothing moves the bar any more
    // Called directly, so the final position does not wait for the timer.
    RefreshProgress();
    tmrInfo.stop();
    tmrTime.stop();
    // Picks up what was found since the last tick of the timer.
    RefreshCounters();
    if (HookedPage == this) HookedPage = nullptr;
}

// ---- Result ----

TfrmMasterFinish::TfrmMasterFinish(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frmMasterFinish"));
    auto* layout = new QVBoxLayout(this);
    lblInfo = new QLabel(this);
    QFont bold = lblInfo->font();
    bold.setBold(true);
    lblInfo->setFont(bold);
    lblInfo->setAlignment(Qt::AlignCenter);
    layout->addWidget(lblInfo);
    pnDrives = CounterRow(this, QStyle::SP_DriveHDIcon, lblDrivesFound);
    layout->addWidget(pnDrives);
    layout->addWidget(CounterRow(this, QStyle::SP_DirIcon, lblFoldersFound));
    layout->addWidget(CounterRow(this, QStyle::SP_FileIcon, lblFilesFound));
    layout->addStretch(1);
}

// Reads the counts afresh from the catalog, so it has to run while that still holds the results of
// this run. stoppedAt is used for moStopped alone.
void TfrmMasterFinish::PrepareInfo(int32_t driveNumber, bool showDrives, bool fullAnalyse, TMasterOutcome outcome,
                                   const std::string& stoppedAt)
{
    pnDrives->setVisible(showDrives);
    std::string info;
    // The messages name the button by its caption in the current language.
    const std::string back = Text(Lang_e_Controls[17], "Back");
    switch (outcome) {
    case moStopped:
        info = FormatLang(Text(Lang_MasterAnalyseFinish[8], "The analysis was stopped at %s. Only what was found until then is shown."),
                          stoppedAt);
        break;
    case moNothingOnDisk:
        info = FormatLang(Text(Lang_MasterAnalyseFinish[9],
                               "No volume with a known file system was found on this disk: its partition table may be "
                               "missing or damaged. Press %s and choose the full analysis, which searches the whole "
                               "disk for lost partitions, or use Find partitions."),
                          back);
        break;
    case moNothing:
        info = FormatLang(Text(Lang_MasterAnalyseFinish[10],
                               "Nothing was found. Press %s and choose the full analysis, which searches the whole drive."),
                          back);
        break;
    default:
        info = Text(Lang_MasterAnalyseFinish[3], "The analysis has ended.");
        break;
    }
    lblInfo->setWordWrap(true);
    lblInfo->setText(QString::fromStdString(info));
    const TMasterCounts c = MasterCounts(driveNumber, fullAnalyse);
    lblDrivesFound->setText(Counter(Lang_MasterAnalyseFinish[4], "Drives found: %s", c.Drives));
    lblFoldersFound->setText(Counter(Lang_MasterAnalyseFinish[5], "Folders found: %s", c.Folders));
    lblFilesFound->setText(Counter(Lang_MasterAnalyseFinish[6], "Files found: %s", c.Files));
}
