/*
 * Fills the panel that describes the current selection and shows the progress of an analysis. Each
 * Show routine starts with ClearInfo and then calls AddInfo once per line, so the order of calls
 * decides where a text lands: the first two lines are headlines, the later ones caption and value
 * pairs. StartAnalyse and StopAnalyse bracket a run; between them SetAnalyseProgress stores the
 * position, from which a timer works out the remaining time. The drive icon and the circling
 * search picture take turns in the same place.
 */
#include "exe/mainwindow/uStatusBar.h"

#include "engine/raid/e_uRaid.h"

#include <QDateTime>
#include <QGridLayout>
#include <QImage>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "engine/analysis/e_uAnalyse.h"
#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "engine/raid/e_uRaid.h"
#include "exe/mainwindow/uSearchImage.h"
#include "foundation/gui/uDrawing.h"
#include "foundation/gui/uSystemIcons.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"
#include "foundation/uLanguage.h"
#include "foundation/uSystemInfo.h"

namespace {

QLabel* PlainLabel(QWidget* parent, uint32_t colour)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);  // names from disk are never markup
    // The colour constants are in BGR order and go through BgrColor before their name is used in
    // the style sheet.
    label->setStyleSheet(QStringLiteral("color: %1").arg(BgrColor(colour).name()));
    return label;
}

std::string DateText(TDateTime value) { return FormatFileDate("ddddd t", value); }

}  // namespace

TfrStatusBar::TfrStatusBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frStatusBar"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, BgrColor(ColorPanelBackground));
    setPalette(p);
    setMinimumHeight(72);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    imgIcon = new QLabel(this);
    imgIcon->setFixedSize(56, 56);
    layout->addWidget(imgIcon);
    // While an analysis runs a search icon circles over the drive's icon.
    frmSearchImage = new TfrmSearchImage(this);
    frmSearchImage->setObjectName(QStringLiteral("frmSearchImage"));
    frmSearchImage->setFixedSize(60, 48);
    frmSearchImage->hide();
    layout->addWidget(frmSearchImage);
    auto* info = new QWidget(this);
    auto* grid = new QGridLayout(info);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(1);
    for (int32_t k = 0; k < MaxLines; ++k) {
        // Lines 0 and 1 are headlines over the first column; the others stand in columns of three.
        TLine line{PlainLabel(info, k < 2 ? ColorHeaderText : ColorSecondaryText), PlainLabel(info, ColorHeaderText),
                   new QLabel(info)};
        const int column = k < 2 ? 0 : 1 + (k - 2) / 3;
        const int row = k < 2 ? k : (k - 2) % 3;
        grid->addWidget(line.Caption, row, column * 3);
        grid->addWidget(line.Value, row, column * 3 + 1);
        // The bar shares the cell with the value; SetLine shows one and hides the other.
        grid->addWidget(line.Bar, row, column * 3 + 1);
        if (k < 2) {
            QFont f = line.Caption->font();
            if (k == 0) f.setBold(true);
            line.Caption->setFont(f);
        }
        line.Bar->hide();
        lines_.push_back(line);
    }
    // Spare width gathers in this far column, so the lines stay packed to the left.
    grid->setColumnStretch(99, 1);
    layout->addWidget(info, 1);

    pnStatus = new QWidget(this);
    auto* status = new QGridLayout(pnStatus);
    lblProgress = PlainLabel(pnStatus, ColorSecondaryText);
    pbProgress = new QProgressBar(pnStatus);
    // The range of 100 lets the bar's value double as a percentage.
    pbProgress->setRange(0, 100);
    pbProgress->setFixedWidth(180);
    lblTimeRemainingCaption = PlainLabel(pnStatus, ColorSecondaryText);
    lblTimeRemainingValue = PlainLabel(pnStatus, ColorHeaderText);
    status->addWidget(lblProgress, 0, 0);
    status->addWidget(pbProgress, 0, 1);
    status->addWidget(lblTimeRemainingCaption, 1, 0);
    status->addWidget(lblTimeRemainingValue, 1, 1);
    pnStatus->hide();
    layout->addWidget(pnStatus);

    pnThumbnails = new QWidget(this);
    auto* thumbs = new QHBoxLayout(pnThumbnails);
    lblThumbnails = PlainLabel(pnThumbnails, ColorSecondaryText);
    pbThumbnails = new QProgressBar(pnThumbnails);
    pbThumbnails->setRange(0, 100);
    sbtnThumbnailsAbort = new QToolButton(pnThumbnails);
    sbtnThumbnailsAbort->setText(QStringLiteral("\u2715"));
    thumbs->addWidget(lblThumbnails);
    thumbs->addWidget(pbThumbnails);
    thumbs->addWidget(sbtnThumbnailsAbort);
    pnThumbnails->hide();
    layout->addWidget(pnThumbnails);
    connect(sbtnThumbnailsAbort, &QToolButton::clicked, this, [this] {
        if (OnThumbnailsAbort) OnThumbnailsAbort();
    });

    tmrTimeRemaining.setInterval(1000);
    connect(&tmrTimeRemaining, &QTimer::timeout, this, [this] { UpdateTimeRemaining(); });
    // Both calls touch widgets made above, so they have to stay at the end of the constructor.
    ChangeIcon(-1);
    ChangeLanguage();
}

// Time source of the analysis clock. A function set in Now replaces the system time, and the
// start, pause and estimate calls all read it through here, so they share one time base.
int64_t TfrStatusBar::NowMs() const { return Now ? Now() : QDateTime::currentMSecsSinceEpoch(); }

void TfrStatusBar::ChangeLanguage()
{
    lblProgress->setText(QString::fromStdString(Lang_StatusBar[0]));
    lblTimeRemainingCaption->setText(QString::fromStdString(Lang_StatusBar[38]));
    lblThumbnails->setText(QString::fromStdString(Lang_StatusBar[40]));
}

void TfrStatusBar::ClearInfo()
{
    // A line may have been left showing its bar, so the value label is brought back for the next
    // user.
    for (TLine& line : lines_) {
        line.Caption->clear();
        line.Value->clear();
        line.Bar->hide();
        line.Value->show();
    }
    FItemsCount = 0;
    FPhotoResolution = false;
}

void TfrStatusBar::SetLine(int32_t k, const std::string& caption, const std::string& value, int64_t freeSize, int64_t size)
{
    // Lines past the last one are dropped silently, so callers may add more than fit.
    if (k < 0 || k >= MaxLines) return;
    TLine& line = lines_[static_cast<size_t>(k)];
    if (k < 2) {
        line.Caption->setText(QString::fromStdString(TrimText(caption + " " + value)));
        line.Value->clear();
        return;
    }
    line.Caption->setText(QString::fromStdString(caption));
    QString text = QString::fromStdString(value);
    // Set before the text is shortened to 250 pixels, so the tooltip carries the whole value.
    // Lines() relies on this too.
    line.Value->setToolTip(PlainToolTip(text));
    FitTextToWidth(text, 250, line.Value->fontMetrics());
    line.Value->setText(text);
    // A positive size turns the line into a usage bar, with the percentage from DrawUsageBar as
    // its tooltip; otherwise the text is shown.
    if (size > 0) {
        QString percent;
        line.Bar->setPixmap(DrawUsageBar(120, freeSize, size, percent));
        line.Bar->setToolTip(percent);
        line.Bar->show();
        line.Value->hide();
    } else {
        line.Bar->hide();
        line.Value->show();
    }
}

int32_t TfrStatusBar::AddInfo(const std::string& caption, const std::string& value, int64_t freeSize, int64_t size)
{
    // Counts the line even when SetLine drops it, so FItemsCount can exceed MaxLines. The returned
    // number can be passed to ReplaceInfo later.
    const int32_t k = FItemsCount++;
    SetLine(k, caption, value, freeSize, size);
    return k;
}

void TfrStatusBar::ReplaceInfo(int32_t number, const std::string& caption, const std::string& value, int64_t freeSize,
                               int64_t size)
{
    // Only lines already added since the last ClearInfo can be replaced.
    if (number < 0 || number >= FItemsCount) return;
    SetLine(number, caption, value, freeSize, size);
}

void TfrStatusBar::ChangeIcon(int32_t iconIndex)
{
    // Setting an icon also ends the search animation. StartAnalyse therefore calls this before it
    // starts the picture, not after.
    frmSearchImage->SetMoving(false);
    frmSearchImage->hide();
    imgIcon->show();
    // A negative or too large index, or a missing icon store, leaves the icon blank.
    if (iconIndex < 0 || !frGeneral || iconIndex >= frGeneral->ilFiles48.Count()) {
        imgIcon->clear();
        return;
    }
    imgIcon->setPixmap(frGeneral->ilFiles48.Get(iconIndex));
}

void TfrStatusBar::ImageReceived(const QImage& picture)
{
    // The flag allows one resolution line per description; ClearInfo lifts it. During an analysis,
    // recovery or search the lines belong to that operation, so pictures add nothing.
    if (IsAnalysing || IsRecovering || IsSearching || FPhotoResolution) return;
    if (picture.width() <= 0 || picture.height() <= 0) return;
    FPhotoResolution = true;
    AddInfo(Lang_StatusBar[35], FormatLang("%d x %d", picture.width(), picture.height()));
}

std::vector<std::string> TfrStatusBar::Lines() const
{
    std::vector<std::string> result;
    // FItemsCount may be larger than the number of labels, hence the minimum.
    for (int32_t k = 0; k < std::min(FItemsCount, MaxLines); ++k) {
        const TLine& line = lines_[static_cast<size_t>(k)];
        std::string text = line.Caption->text().toStdString();
        const std::string value = line.Value->isVisibleTo(const_cast<TfrStatusBar*>(this)) || k >= 2
                                      ? line.Value->toolTip().isEmpty() ? line.Value->text().toStdString()
                                                                         : line.Value->toolTip().toStdString()
                                      : std::string();
        if (!value.empty()) text += " " + value;
        result.push_back(TrimText(text));
    }
    return result;
}

// ---- Analysis clock and progress ----

void TfrStatusBar::StartAnalyse(int32_t iconIndex)
{
    FAnalysing = true;
    // Lets the first progress report through even if its percentage equals what the bar already
    // shows.
    FAnalyseFirstProgress = true;
    FAnalysePosition = 0;
    // Stays hidden until the clock gives a first estimate; meanwhile the caption shows a different
    // text.
    lblTimeRemainingValue->hide();
    lblTimeRemainingCaption->setText(QString::fromStdString(Lang_StatusBar[39]));
    pnStatus->show();
    clock_.Start(NowMs());
    tmrTimeRemaining.setInterval(1000);
    tmrTimeRemaining.start();
    DoTaskbarProgressState(2);
    // Has to come before the animation starts, since it stops the search picture and shows the
    // plain icon. The lines below then swap the two.
    ChangeIcon(iconIndex);
    imgIcon->hide();
    frmSearchImage->SetIconIndex(iconIndex);
    frmSearchImage->show();
    frmSearchImage->SetMoving(true);
}

void TfrStatusBar::StopAnalyse()
{
    // Cleared first, so the reset to 0 below does not send a 0 to the title; the title gets -1
    // instead, a value outside the 0 to 100 of a running analysis.
    FAnalysing = false;
    tmrTimeRemaining.stop();
    clock_.Stop();
    SetAnalyseProgress(0);
    if (OnTitleProgress) OnTitleProgress(-1);
    pnStatus->hide();
    DoTaskbarProgressState(0);
    frmSearchImage->SetMoving(false);
    frmSearchImage->hide();
    imgIcon->show();
}

void TfrStatusBar::SetAnalyseProgress(double position)
{
    // Has to precede the clamp, which would pass a NaN on to the integer conversion.
    if (!std::isfinite(position)) position = 0;
    position = std::clamp(position, 0.0, 1.0);
    FAnalysePosition = position;
    // During a recovery the position is still stored for the time estimate, but bar, taskbar and
    // title are left alone.
    if (IsRecovering) return;
    // Rounds down: 0.376 becomes 37. Reports that stay within the same percent stop at the next
    // check, so frequent calls cost little.
    const int v = static_cast<int>(position * pbProgress->maximum());
    if (!FAnalyseFirstProgress && v == pbProgress->value()) return;
    FAnalyseFirstProgress = false;
    pbProgress->setValue(v);
    pbProgress->setToolTip(QStringLiteral("%1%").arg(static_cast<int>(position * 100)));
    DoTaskbarProgressValue(v);
    if (FAnalysing && OnTitleProgress) OnTitleProgress(static_cast<int>(position * 100));
}

void TfrStatusBar::UpdateTimeRemaining()
{
    const int64_t seconds = clock_.RemainingSeconds(FAnalysePosition, NowMs());
    // A negative result means there is no estimate yet; the label keeps what it shows and the
    // timer goes on with its present interval.
    if (seconds < 0) return;
    lblTimeRemainingCaption->setText(QString::fromStdString(Lang_StatusBar[38]));
    lblTimeRemainingValue->setText(QString::fromStdString(FormatRemainingTime(seconds)));
    lblTimeRemainingValue->show();
    // The refresh interval follows the estimate. StartAnalyse sets it back to one second for the
    // next run.
    tmrTimeRemaining.setInterval(static_cast<int>(RemainingTimeRefreshMs(seconds)));
}

std::string TfrStatusBar::TimeRemainingText() const
{
    // isHidden looks at the label's own state, so a hidden parent panel does not make the text
    // vanish here.
    return lblTimeRemainingValue->isHidden() ? std::string() : lblTimeRemainingValue->text().toStdString();
}

int TfrStatusBar::ProgressValue() const { return pbProgress->value(); }

void TfrStatusBar::TimePause()
{
    // Pausing has a meaning only between StartAnalyse and StopAnalyse; outside a run both calls do
    // nothing.
    if (!FAnalysing) return;
    clock_.Pause(NowMs());
    tmrTimeRemaining.stop();
}

void TfrStatusBar::TimeContinue()
{
    if (!FAnalysing) return;
    clock_.Continue(NowMs());
    // The clock may still be paused after one Continue, and then the timer stays off. It restarts
    // with the interval it last had.
    if (!clock_.Paused()) tmrTimeRemaining.start();
}

void TfrStatusBar::ThumbnailStart() { pnThumbnails->show(); }
void TfrStatusBar::ThumbnailStop() { pnThumbnails->hide(); }

void TfrStatusBar::ThumbnailProgress(double position)
{
    const int v = static_cast<int>(std::min(std::max(position, 0.0), 1.0) * pbThumbnails->maximum());
    // Skips updates that would not move the bar. The tooltip uses the bar's value as percent,
    // which holds because its maximum is 100.
    if (v == pbThumbnails->value()) return;
    pbThumbnails->setValue(v);
    pbThumbnails->setToolTip(QStringLiteral("%1%").arg(v));
}

// ---- Show routines ----

void TfrStatusBar::ShowRecoveringInfo()
{
    ClearInfo();
    AddInfo(Lang_StatusBar[3], "");
}

void TfrStatusBar::ShowAnalysisInfo(int32_t drive, int32_t foundCount)
{
    // The lines are emptied before the number is checked, so an invalid drive leaves the panel
    // blank.
    ClearInfo();
    if (Drives.IsWrongNumber(drive)) return;
    TDriveInfo& d = Drives.List[drive];
    AddInfo(FormatLang(Lang_StatusBar[1], d.Caption), "");
    AddInfo(foundCount > 0 ? FormatLang(Lang_StatusBar[2], FormatThousands(foundCount)) : std::string(), "");
    AddInfo(Lang_StatusBar[11], TDrives::GetDriveTypeCaption(d));
    const int64_t size = Drives.GetSize(drive, false);
    if (size > 0) {
        AddInfo(Lang_StatusBar[12], FormatSize(size));
        // A free size below 0 or above the total gets neither the bar nor the text. The bar line
        // has no value text because the bar takes its place.
        if ((Drives.IsVolume(drive) || Drives.IsFound(drive)) && d.aFreeSize >= 0 && d.aFreeSize <= size) {
            AddInfo(Lang_StatusBar[13], "", d.aFreeSize, size);
            AddInfo(Lang_StatusBar[14], FormatSize(d.aFreeSize));
        }
    }
    if (!Drives.IsPhysical(drive)) AddInfo(Lang_StatusBar[16], TDrives::GetSystemNameBySystem(d, true));
}

void TfrStatusBar::ShowDrivesInfo(const std::vector<int32_t>& drives)
{
    ClearInfo();
    std::vector<int32_t> valid;
    // Numbers that are no longer valid are filtered out first, so the choice between one drive and
    // several depends on the drives that remain.
    for (int32_t d : drives)
        if (!Drives.IsWrongNumber(d)) valid.push_back(d);
    if (valid.empty()) return;
    if (valid.size() == 1) {
        const int32_t n = valid.front();
        TDriveInfo& d = Drives.List[n];
        AddInfo(d.Caption, "");
        AddInfo(TDrives::GetDriveTypeCaption(d), "");
        const int64_t size = Drives.GetSize(n, false);
        // Physical drives and arrays have their own set of lines and return early; volumes and the
        // rest continue below.
        if (Drives.IsPhysical(n)) {
            if (size > 0) AddInfo(Lang_StatusBar[12], FormatSize(size));
            const bool raid = Drives.IsRaid(n);
            // For an array the serial number is left out and its layout lines are added instead.
            if (!raid && !d.Details().Serial.empty()) AddInfo(Lang_StatusBar[15], d.Details().Serial);
            if (d.SectorsCount > 0) AddInfo(Lang_StatusBar[18], FormatThousands(d.SectorsCount));
            if (d.BytesPerSector > 0) AddInfo(Lang_StatusBar[19], std::to_string(d.BytesPerSector));
            if (raid) {
                // The array's layout, each line only where the kind has it.
                const TRaidInfo& r = d.Details().RaidInfo;
                AddInfo(Lang_e_Raid[17], TRaid::GetType(r.RaidType, true, false));
                if (TRaid::HasBlockOrders(r.RaidType))
                    AddInfo(Lang_e_Raid[18], TRaid::GetBlockOrderForProperties(r.RaidType, r.BlockOrder));
                if (TRaid::HasBlockSizes(r.RaidType))
                    AddInfo(Lang_e_Raid[19], r.BlockSize > 0 ? FormatSize(r.BlockSize) : Lang_e_Raid[9]);
                if (TRaid::HasDisksInGroup(r.RaidType)) AddInfo(Lang_e_Raid[20], FormatThousands(TRaid::GetDisksInGroup(r)));
                if (TRaid::HasRotateParity(r.RaidType) && r.RotateParity > 0)
                    AddInfo(Lang_e_Raid[22], FormatThousands(r.RotateParity));
                if (r.Status != rsUnknown) AddInfo(Lang_e_Raid[23], TRaid::GetStatus(r.Status));
            }
            return;
        }
        if (size > 0) {
            // Here only volumes get the usage bar; ShowAnalysisInfo gives it to found drives as
            // well.
            if (Drives.IsVolume(n) && d.aFreeSize >= 0 && d.aFreeSize <= size) {
                AddInfo(Lang_StatusBar[13], "", d.aFreeSize, size);
                AddInfo(Lang_StatusBar[14], FormatSize(d.aFreeSize));
            }
            AddInfo(Lang_StatusBar[12], FormatSize(size));
        }
        const std::string fileSystem = TDrives::GetSystemNameBySystem(d, false);
        if (!fileSystem.empty()) AddInfo(Lang_StatusBar[16], fileSystem);
        AddInfo(Lang_StatusBar[17], FormatThousands(d.FirstSector));
        AddInfo(Lang_StatusBar[18], FormatThousands(d.SectorsCount));
        return;
    }
    // Several drives are described by their sums, and a total appears only if GetDriveTotals marks
    // it as valid.
    const TDriveTotals totals = GetDriveTotals(valid);
    AddInfo(FormatLang(Lang_StatusBar[30], static_cast<int>(valid.size())), "");
    AddInfo(totals.KindCaption, "");
    // The bar needs both totals, while the plain size further down needs only its own.
    if (totals.SizeValid && totals.FreeValid && totals.Size > 0) {
        AddInfo(Lang_StatusBar[33], "", totals.FreeSize, totals.Size);
        AddInfo(Lang_StatusBar[34], FormatSize(totals.FreeSize));
    }
    if (totals.SizeValid && totals.Size > 0) AddInfo(Lang_StatusBar[32], FormatSize(totals.Size));
    if (!totals.FileSystem.empty()) AddInfo(Lang_StatusBar[16], totals.FileSystem);
}

void TfrStatusBar::ShowFilesInfo(const std::vector<int64_t>& files, bool deleted, int64_t count)
{
    ClearInfo();
    std::vector<int64_t> valid;
    // Same filter as for drives: one valid file left out of several gets the detailed view.
    for (int64_t n : files)
        if (!Files.IsWrongNumber(n)) valid.push_back(n);
    if (valid.empty()) return;
    if (valid.size() == 1) {
        const int64_t n = valid.front();
        const std::string name(Files.Name(n));
        const bool folder = Files.IsFolder(n);
        AddInfo(name, "");
        AddInfo(folder ? Lang_e_General[6] : Files.GetType(name), "");
        const TTimeStamp t = Files.TimeStamp(n);
        // A date that formats to an empty text gets no line, and the following lines move up.
        if (const std::string m = DateText(t.dtModified); !m.empty()) AddInfo(Lang_StatusBar[20], m);
        if (const std::string c = DateText(t.dtCreated); !c.empty()) AddInfo(Lang_StatusBar[21], c);
        if (!folder) AddInfo(Lang_StatusBar[31], FormatSize(Files.Size(n)));
        // Either the caller's flag or the file's own state is enough to call it deleted.
        AddInfo(Lang_StatusBar[22], deleted || Files.IsDeleted(n) ? Lang_StatusBar[24] : Lang_StatusBar[23]);
        // A negative count means the caller has no number to show; 0 is shown.
        if (count >= 0) AddInfo(Lang_StatusBar[29], FormatThousands(count));
        // A search result says where it was found.
        if (OnGetSearchLocation)
            if (const std::string where = OnGetSearchLocation(n); !where.empty()) AddInfo(Lang_StatusBar[37], where);
        return;
    }
    AddInfo(FormatLang(Lang_StatusBar[25], static_cast<int>(valid.size())), "");
    bool anyFolder = false;
    int64_t total = 0;
    TDateTime firstModified = 0, lastModified = 0, firstCreated = 0, lastCreated = 0;
    // The flags tell a first date from the initial 0, which would otherwise win every minimum.
    bool haveModified = false, haveCreated = false;
    for (int64_t n : valid) {
        anyFolder = anyFolder || Files.IsFolder(n);
        total += Files.Size(n);
        const TTimeStamp t = Files.TimeStamp(n);
        // Zero and non-finite times count as unset. Times 45000, 0 and 45100 give the range 45000
        // to 45100.
        if (std::isfinite(t.dtModified) && t.dtModified != 0) {
            firstModified = haveModified ? std::min(firstModified, t.dtModified) : t.dtModified;
            lastModified = haveModified ? std::max(lastModified, t.dtModified) : t.dtModified;
            haveModified = true;
        }
        if (std::isfinite(t.dtCreated) && t.dtCreated != 0) {
            firstCreated = haveCreated ? std::min(firstCreated, t.dtCreated) : t.dtCreated;
            lastCreated = haveCreated ? std::max(lastCreated, t.dtCreated) : t.dtCreated;
            haveCreated = true;
        }
    }
    AddInfo(anyFolder ? std::string() : Lang_StatusBar[32] + " " + FormatSize(total), "");
    auto range = [](TDateTime a, TDateTime b) {
        const std::string x = DateText(a), y = DateText(b);
        // Compares the formatted texts, so times that print alike show once and not as a range.
        return x == y ? x : x + " - " + y;
    };
    if (haveModified) AddInfo(Lang_StatusBar[20], range(firstModified, lastModified));
    if (haveCreated) AddInfo(Lang_StatusBar[21], range(firstCreated, lastCreated));
}

void TfrStatusBar::ShowSelectedCount(int64_t count)
{
    ClearInfo();
    // Limits the count before the cast, since a larger number would not fit an int.
    AddInfo(FormatLang(Lang_StatusBar[25], static_cast<int>(std::min<int64_t>(count, INT32_MAX))), "");
}

void TfrStatusBar::ShowComputerInfo(const std::string& caption)
{
    ClearInfo();
    AddInfo(caption, "");
    AddInfo(SystemInfo.ComputerName, "");
    if (!SystemInfo.UserName.empty()) AddInfo(Lang_StatusBar[9], SystemInfo.UserName);
    if (!SystemInfo.OSName.empty()) AddInfo(Lang_StatusBar[10], SystemInfo.OSName);
    if (!SystemInfo.CPUName.empty()) AddInfo(Lang_StatusBar[41], SystemInfo.CPUName);
    if (SystemInfo.RamSize > 0) AddInfo(Lang_StatusBar[42], FormatSize(SystemInfo.RamSize, 1));
}

void TfrStatusBar::ShowGroupInfo(const std::string& caption, int64_t count)
{
    ClearInfo();
    AddInfo(caption, "");
    AddInfo(Lang_StatusBar[29], FormatThousands(count));
}

void TfrStatusBar::ShowSearchInfo(const std::string& text, int64_t count)
{
    ClearInfo();
    const std::string trimmed = TrimText(text);
    // A blank search text gets its own headline without a placeholder.
    AddInfo(trimmed.empty() ? Lang_StatusBar[7] : FormatLang(Lang_StatusBar[6], trimmed), "");
    AddInfo(FormatLang(Lang_StatusBar[8], FormatThousands(count)), "");
}
