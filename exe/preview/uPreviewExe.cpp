/*
 * Finds the resource section of an executable, scans it for an icon and the version strings, and
 * presents them as a list or as a drawn thumbnail. ScanExecutable does the reading for both,
 * pulling ranges of the file through PreviewLink as the scanner asks for them. The preview scans
 * without a size limit and reports progress; the thumbnail skips large sections. Both go on when
 * nothing was found, with the system icon and empty values. A single row index ties together
 * captions, language strings and scanned values.
 */
#include "exe/preview/uPreviewExe.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "engine/catalog/e_uFiles.h"
#include "exe/preview/uPreviewLink.h"
#include "exe/preview/uPreview_main.h"
#include "foundation/gui/uDrawing.h"
#include "foundation/gui/uMessageBoxes.h"
#include "foundation/gui/uSystemIcons.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uMessageLoop.h"

namespace {

// 16 MiB. A thumbnail for a file whose resource section is this large or larger shows the system
// icon and empty rows.
constexpr int64_t ThumbnailSectionLimit = 16777216;

// The order is fixed: index k also selects the scanned value, pe::VersionKeys[k] and language
// string 20 + k. Row 2, "File version", is read by number in TestDump.
const char* const RowDefaults[pe::VersionKeyCount] = {
    "Company",      "Description",  "File version",    "Internal name", "Copyright",     "Trademarks",
    "Original file name", "Product name", "Product version", "Comments", "Private build", "Special build"};

QString RowCaption(int k)
{
    const std::string& lang = Lang_s_PreviewMain[20 + k];
    return lang.empty() ? QString::fromUtf8(RowDefaults[k]) : ToDisplayText(lang);
}

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

QPixmap SystemIcon48(const std::string& fileName)
{
    // Without the main form or the icon source the result is a null pixmap, which GetThumbnail
    // tests for before drawing.
    if (!frGeneral || !SystemIcons) return {};
    return frGeneral->ilFiles48.Get(SystemIcons->GetFileIcon(fileName, false));
}

std::string TypeText(const std::string& fileName) { return Files.GetType(fileName); }

}  // namespace

TExeScan ScanExecutable(int64_t fileNumber, const std::function<bool()>& canAbort,
                        const std::function<void(double)>& progress, int64_t maxSection)
{
    TExeScan result;
    pe::TPESource source;
    // A negative size becomes 0, so the locator sees an empty file.
    source.FileSize = std::max<int64_t>(0, PreviewLink.GetFileSize(fileNumber));
    // Captures the number by value, so the reader does not depend on this function's parameter.
    source.Read = [fileNumber](TByteDynArray& data, int64_t start, int64_t size) {
        PreviewLink.GetFileData(data, fileNumber, start, size);
    };
    source.CanAbort = canAbort;
    const pe::TPEResourceSection section = pe::LocateResources(source);
    // A program without a resource section still counts as executable; only the icon and the
    // values stay empty.
    result.Executable = section.Status != pe::TPELocateStatus::NotExecutable;
    if (section.Status != pe::TPELocateStatus::Found) return result;
    // A section of exactly maxSection bytes is left out too. Executable is already set by then.
    if (maxSection > 0 && section.Size >= maxSection) return result;
    const pe::TPEScanResult scan = pe::ScanResources(source, section.Offset, section.Size, progress);
    result.Values = scan.Values;
    if (scan.HasIcon) {
        const QByteArray ico(reinterpret_cast<const char*>(scan.Icon.IcoFile.data()),
                             static_cast<qsizetype>(scan.Icon.IcoFile.size()));
        // Gives a null image when the ICO data cannot be decoded, which callers treat like no icon
        // at all.
        result.Icon = QImage::fromData(ico, "ICO");
    }
    return result;
}

TfrPreviewExe::TfrPreviewExe(TfrPreview_main& host) : TPreviewViewer(host)
{
    FFrame = new QWidget;
    FFrame->setObjectName(QStringLiteral("frPreviewExe"));
    auto* layout = new QVBoxLayout(FFrame);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* pnHeader = new QWidget(FFrame);
    pnHeader->setFixedHeight(57 + 16 + 8);
    auto* header = new QHBoxLayout(pnHeader);
    header->setContentsMargins(16, 16, 16, 8);
    imgIcon = new QLabel(pnHeader);
    imgIcon->setObjectName(QStringLiteral("imgIcon"));
    imgIcon->setFixedSize(48, 48);
    imgIcon->setAlignment(Qt::AlignCenter);
    auto* names = new QVBoxLayout;
    lblName = new QLabel(QStringLiteral("Name"), pnHeader);
    lblType = new QLabel(QStringLiteral("Type"), pnHeader);
    for (QLabel* l : {lblName, lblType}) {
        // QLabel guesses the format by default, so a file name that looks like markup would
        // otherwise be rendered as rich text.
        l->setTextFormat(Qt::PlainText);
        names->addWidget(l);
    }
    header->addWidget(imgIcon);
    header->addSpacing(8);
    header->addLayout(names, 1);
    lvMain = new QTreeWidget(FFrame);
    lvMain->setObjectName(QStringLiteral("lvMain"));
    lvMain->setColumnCount(2);
    lvMain->setRootIsDecorated(false);
    lvMain->setFrameShape(QFrame::NoFrame);
    lvMain->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvMain->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvMain->header()->setSectionsClickable(false);
    lvMain->setColumnWidth(0, 160);
    lvMain->setColumnWidth(1, 120);
    auto* pnProperties = new QWidget(FFrame);
    auto* properties = new QVBoxLayout(pnProperties);
    properties->setContentsMargins(16, 8, 16, 16);
    properties->addWidget(lvMain);
    layout->addWidget(pnHeader);
    layout->addWidget(pnProperties, 1);
}

bool TfrPreviewExe::PreviewFile(const std::string& fileName, TExtensionList)
{
    TExeScan scan;
    // The last argument 0 lifts the size limit. An abort only shortens the scan; the display below
    // is still filled with what was found.
    scan = ScanExecutable(
        Host.PreviewedFile.FileIndex, [this] { return Host.CanPreviewAbort(); },
        [this](double p) { Host.ChangeProgress(p); }, 0);
    // The display runs whatever the scan found.
    FIconFound = !scan.Icon.isNull();
    if (FIconFound) {
        imgIcon->setPixmap(QPixmap::fromImage(scan.Icon));
        // Lets the icon appear before the rows are filled in.
        ProcessMessages();
    } else {
        imgIcon->setPixmap(SystemIcon48(fileName));
    }
    lblName->setText(Q(fileName));
    lblType->setText(Q(TypeText(fileName)));
    lvMain->clear();
    // Done at the first preview only, so column widths the user sets later are kept. A viewport of
    // 600 pixels gives 600 - 160 - 20 = 420 for the values; below 50 the 120 from the constructor
    // stays.
    if (FirstStart) {
        FirstStart = false;
        const int width = lvMain->viewport()->width() - lvMain->columnWidth(0) - 20;
        if (width >= 50) lvMain->setColumnWidth(1, width);
    }
    const std::string& c0 = Lang_s_PreviewMain[41];
    const std::string& c1 = Lang_s_PreviewMain[42];
    lvMain->setHeaderLabels({c0.empty() ? QStringLiteral("Property") : ToDisplayText(c0),
                             c1.empty() ? QStringLiteral("Value") : ToDisplayText(c1)});
    // Rows without a value are added as well, so a row's position always equals its key index.
    for (int k = 0; k < pe::VersionKeyCount; ++k) {
        auto* row = new QTreeWidgetItem(lvMain);
        row->setText(0, RowCaption(k));
        row->setText(1, Q(scan.Values[k]));
    }
    return true;
}

bool TfrPreviewExe::GetThumbnail(TThumbnailRequest& request)
{
    if (!request.WantContent) return false;
    TExeScan scan;
    scan = ScanExecutable(Host.ThumbnailFile.FileIndex, [this] { return Host.CanThumbnailAbort(); }, {},
                          ThumbnailSectionLimit);
    // At least 1 by 1, because a QImage without area is null and cannot be painted on.
    const int w = std::max(1, request.Width), h = std::max(1, request.Height);
    QImage picture(w, h, QImage::Format_RGB32);
    picture.fill(request.Background);
    QPainter painter(&picture);
    const QColor shade = GetWindowShade();
    painter.fillRect(0, 0, w, 34, shade);
    QImage icon = scan.Icon.isNull() ? SystemIcon48(request.FileName).toImage() : scan.Icon;
    if (!icon.isNull()) {
        // The icon is laid on the band's colour at its own size before scaling, so transparent
        // edges blend into the shade. The copy has no alpha channel.
        QImage back(icon.size(), QImage::Format_RGB32);
        back.fill(shade);
        QPainter p(&back);
        p.drawImage(0, 0, icon);
        // Ends painting before back is read for scaling.
        p.end();
        painter.drawImage(6, 6, back.scaled(24, 24, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    }
    painter.setPen(GetFadedTextColor());
    QFont font = painter.font();
    font.setPointSize(7);
    painter.setFont(font);
    // Font metrics are taken at each call, so the shortening follows the smaller font set before
    // the rows.
    auto line = [&](const QString& text, const QRect& box) {
        painter.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                         painter.fontMetrics().elidedText(text, Qt::ElideRight, box.width()));
    };
    line(Q(request.FileName), QRect(QPoint(36, 6), QPoint(w - 6, h - 6)));
    line(Q(TypeText(request.FileName)), QRect(QPoint(36, 20), QPoint(w - 6, h - 6)));
    font.setPointSize(6);
    painter.setFont(font);
    for (int r = 0; r < pe::VersionKeyCount; ++r) {
        const int y = 36 + 12 * r;
        // With a height of 100 the limit is 94: rows at 36, 48, 60, 72 and 84 are drawn, and the
        // one at 96 ends the loop.
        if (y > h - 6) break;
        line(RowCaption(r), QRect(QPoint(6, y), QPoint(50, h - 6)));
        line(Q(scan.Values[r]), QRect(QPoint(58, y), QPoint(w - 6, h - 6)));
    }
    painter.end();
    request.Picture = picture;
    return true;
}

void TfrPreviewExe::TestDump(std::vector<std::string>& lines) const
{
    // Before the first preview the list has no rows, so this line is left out.
    if (lvMain->topLevelItemCount() > 2) lines.push_back("version=" + lvMain->topLevelItem(2)->text(1).toStdString());
    const QPixmap icon = imgIcon->pixmap();
    lines.push_back(std::string("exe.icon=") + (FIconFound ? "own " : "system ") + std::to_string(icon.width()) + "x" +
                    std::to_string(icon.height()));
    for (int k = 0; k < lvMain->topLevelItemCount() && k < pe::VersionKeyCount; ++k)
        lines.push_back(std::string("exe.") + pe::VersionKeys[k] + "=" +
                        lvMain->topLevelItem(k)->text(1).toStdString());
}
