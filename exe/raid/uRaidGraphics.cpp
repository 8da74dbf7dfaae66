/*
 * Draws a RAID layout as a table of coloured cells and offers a right-click menu on them.
 * UpdateTable stores the description, Refill asks BuildRaidGrid for as many rows as the viewport
 * holds, and UpdateGrid works out the column widths and sizes the painted widget. The view keeps
 * no data: painting and hit testing read FGrid and the widths from the owner. A right click goes
 * from the view through ShowPopup to PreparePopup, which leaves the drive and offset in
 * FPopupDrive and FPopupOffset for the two menu actions.
 */
#include "exe/raid/uRaidGraphics.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>

#include "engine/drives/e_uDrives.h"
#include "exe/hexview/uHexViewer.h"
#include "exe/properties/uProperties.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"
#include "foundation/uLanguage.h"

namespace {

QString T(const std::string& text, const char* fallback) { return QString::fromStdString(text.empty() ? fallback : text); }

// Data cells, and types without a colour of their own, fall to the default blue-grey.
QColor Background(TRaidCellType type)
{
    switch (type) {
        case rctP: return QColor(0xFF, 0xF0, 0x89);
        case rctQ: return QColor(0xF9, 0xBF, 0xA8);
        case rctSpare: return QColor(0xEF, 0xEF, 0xEF);
        default: return QColor(0xD3, 0xDA, 0xE8);
    }
}

// Scales the channels with integer division: 20 percent off a red of 211 gives 211 * 80 / 100 =
// 168. Alpha is not carried over.
QColor Darken(const QColor& c, int percent)
{
    return QColor(c.red() * (100 - percent) / 100, c.green() * (100 - percent) / 100, c.blue() * (100 - percent) / 100);
}

}  // namespace

// The painted table; the frame owns what it shows.
class TRaidGridView : public QWidget {
public:
    explicit TRaidGridView(TfrmRaidGraphics* owner) : QWidget(nullptr), FOwner(owner) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette().color(QPalette::Base));
        const TRaidGrid& g = FOwner->FGrid;
        const int n = g.DisksInGroup;
        if (n <= 0) return;
        const int columns = FOwner->ColumnCount();
        int x = 0;
        for (int col = 0; col < columns; ++col) {
            const int w = FOwner->ColumnWidth(col);
            // A group takes n + 1 columns, a narrow lead column (k = 0) and then its members. With
            // n = 3, column 6 gives k = 2 and group 1, so the member is 1 * 3 + 2 - 1 = 4.
            const int k = col % (n + 1), group = col / (n + 1);
            const int m = group * n + k - 1;
            // Row 0 is the header, hence the <=: block row r of the grid is painted at row r + 1.
            for (int row = 0; row <= int(g.Rows.size()); ++row) {
                const QRect cell(x, row * TfrmRaidGraphics::RowHeight, w, TfrmRaidGraphics::RowHeight);
                if (row == 0 && k >= 1) {
                    // A member without a disk entry, or whose number is not in the drive list,
                    // gets a red caption.
                    const bool missing = m >= int(g.Disks.size()) || Drives.IsWrongNumber(g.Disks[size_t(m)].DriveNumber);
                    p.setPen(missing ? QColor(0xFF, 0, 0) : palette().color(QPalette::WindowText));
                    p.drawText(cell, Qt::AlignCenter, QString::fromStdString(FormatLang(
                                                         Lang_e_Drives[18].empty() ? std::string("Disk %d") : Lang_e_Drives[18], m)));
                } else if (col == 0 && row >= 1) {
                    // Row letters stand only in the first column and start again after Z, so rows
                    // 1 and 27 both show A. The lead columns of later groups stay blank.
                    p.setPen(QColor(0x7F, 0x7F, 0x7F));
                    p.drawText(cell, Qt::AlignCenter, QString(QChar('A' + (row - 1) % 26)));
                } else if (k >= 1 && row >= 1 && size_t(row - 1) < g.Rows.size() &&
                           size_t(m) < g.Rows[size_t(row - 1)].size()) {
                    // The condition above has checked both indexes; a grid row with fewer cells
                    // than there are members leaves the rest unpainted.
                    const TRaidCell& e = g.Rows[size_t(row - 1)][size_t(m)];
                    const QColor back = Background(e.Type);
                    p.setPen(Darken(back, 20));
                    p.setBrush(back);
                    p.drawRoundedRect(cell.adjusted(4, 4, -4, -4), 2, 2);
                    if (!e.Text.empty()) {
                        p.setPen(QColor(0x3F, 0x3F, 0x3F));
                        p.drawText(cell, Qt::AlignCenter, QString::fromStdString(e.Text));
                    }
                }
            }
            x += w;
        }
    }
    // Finds the column by adding up widths in the same way as paintEvent, so both must change
    // together.
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() != Qt::RightButton) return;
        const int n = FOwner->FGrid.DisksInGroup;
        if (n <= 0) return;
        int x = 0, column = -1;
        for (int c = 0; c < FOwner->ColumnCount(); ++c) {
            const int w = FOwner->ColumnWidth(c);
            if (event->position().x() >= x && event->position().x() < x + w) column = c;
            x += w;
        }
        if (column < 0) return;
        const int k = column % (n + 1);
        // Lead columns belong to no member, so a click there opens no menu.
        if (k < 1) return;
        // The header is row 0: with rows of 36 pixels, y = 80 is row 2, the second block row.
        const int row = int(event->position().y()) / TfrmRaidGraphics::RowHeight;
        FOwner->ShowPopup(event->globalPosition().toPoint(), row, (column / (n + 1)) * n + k - 1);
    }

private:
    TfrmRaidGraphics* FOwner;
};

TfrmRaidGraphics::TfrmRaidGraphics(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    sbMain = new QScrollArea(this);
    sbMain->setObjectName(QStringLiteral("sbMain"));
    sbMain->setStyleSheet(QStringLiteral("QScrollArea#sbMain { border: 1px solid #D9D9D9; }"));
    dgMain = new TRaidGridView(this);
    sbMain->setWidget(dgMain);
    sbMain->setWidgetResizable(false);
    layout->addWidget(sbMain);
    pnEmpty = new QWidget(this);
    auto* empty = new QVBoxLayout(pnEmpty);
    lblEmpty = new QLabel(pnEmpty);
    lblEmpty->setAlignment(Qt::AlignCenter);
    lblEmpty->setStyleSheet(QStringLiteral("color: #5A6779"));
    empty->addWidget(lblEmpty);
    layout->addWidget(pnEmpty);
    pmMain = new QMenu(this);
    actHexViewer = new QAction(this);
    actProperties = new QAction(this);
    pmMain->addAction(actHexViewer);
    pmMain->addSeparator();
    pmMain->addAction(actProperties);
    lblEmpty->setText(T(Lang_RaidWizard[1], "Please specify all RAID parameters"));
    actHexViewer->setText(T(Lang_s_HexViewer[0], "Hex Viewer"));
    actProperties->setText(T(Lang_e_Controls[36], "Properties"));
    // The drive is tested again on triggering, because FPopupDrive is -1 until a popup was
    // prepared and the action can be reached through HexViewerAction.
    connect(actHexViewer, &QAction::triggered, this, [this] {
        if (Drives.IsWrongNumber(FPopupDrive)) return;
        THexViewerInfo info;
        info.HexViewerObject = hvoDrive;
        info.DriveIdentity = Drives.List[size_t(FPopupDrive)].Identity;
        ShowHexViewer(info, FPopupOffset, window());
    });
    connect(actProperties, &QAction::triggered, this, [this] {
        if (Drives.IsWrongNumber(FPopupDrive)) return;
        TPropertiesInfo info;
        info.PropertiesObject = poDrive;
        info.DriveIdentity = Drives.List[size_t(FPopupDrive)].Identity;
        ShowProperties(info, true, window());
    });
    // Settles which of the two panes is visible before a description arrives.
    UpdateGrid();
}

bool TfrmRaidGraphics::TableShown() const { return FGrid.CanShow && !FGrid.Rows.empty(); }

// Counts the lead columns too: two groups of three members make 8 columns.
int TfrmRaidGraphics::ColumnCount() const { return FGrid.CanShow ? FGrid.GroupCount * (FGrid.DisksInGroup + 1) : 0; }

int TfrmRaidGraphics::ColumnWidth(int column) const
{
    // Out of range gives 0, which is also what a hidden table reports, since UpdateGrid empties
    // FWidths.
    return column >= 0 && size_t(column) < FWidths.size() ? FWidths[size_t(column)] : 0;
}

// Painting is held back until grid and widths agree again.
void TfrmRaidGraphics::UpdateTable(const TRaidInfo& info)
{
    setUpdatesEnabled(false);
    FInfo = info;
    Refill();
    setUpdatesEnabled(true);
}

void TfrmRaidGraphics::Refill()
{
    // Takes 8 pixels of margin and one header row off the height: a viewport 400 high gives 392 /
    // 36 = 10, less 1, so 9 block rows.
    const int fitting = (sbMain->viewport()->height() - 8) / RowHeight - 1;
    FGrid = BuildRaidGrid(FInfo, fitting);
    UpdateGrid();
}

void TfrmRaidGraphics::UpdateGrid()
{
    FWidths.clear();
    if (!TableShown()) {
        sbMain->hide();
        pnEmpty->show();
        dgMain->resize(0, 0);
        return;
    }
    const int groups = FGrid.GroupCount, n = FGrid.DisksInGroup;
    const int avail = sbMain->viewport()->width() - 8;
    // Shares out what the lead columns leave. With 800 available, one group and four members it is
    // (800 - 30) / 4 = 192. The lower bound of 50 can make the table wider than the viewport,
    // which then scrolls; the max keeps the divisor above zero.
    const int w = std::clamp((avail - 30 - 35 * (groups - 1)) / std::max(groups * n, 1), 50, 360);
    const int columns = ColumnCount();
    FWidths.assign(size_t(columns), w);
    FWidths[0] = 30;
    // Later groups start at multiples of n + 1, so with three members the second lead column is
    // column 4.
    for (int g = 1; g < groups; ++g) FWidths[size_t(g * (n + 1))] = 35;
    int total = 0;
    for (int x : FWidths) total += x;
    // The last column takes the pixels lost to integer division, unless that would push it past
    // 360. In the example above 30 + 4 * 192 = 798, so it grows by 2 to 194.
    if (total < avail && FWidths.back() + avail - total <= 360) {
        FWidths.back() += avail - total;
        total = avail;
    }
    dgMain->resize(total, RowHeight * (int(FGrid.Rows.size()) + 1));
    pnEmpty->hide();
    sbMain->show();
    // Needed because a resize to the same size paints nothing, while the cells may have changed.
    dgMain->update();
}

// The number of rows depends on the height, so the grid is rebuilt here and not just stretched.
void TfrmRaidGraphics::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    setUpdatesEnabled(false);
    Refill();
    setUpdatesEnabled(true);
}

// Clears the previous target first, so a refused call leaves no stale drive behind. The row must
// not exceed the number of block rows, which ShowPopup checks beforehand.
bool TfrmRaidGraphics::PreparePopup(int32_t row, int32_t member)
{
    FPopupDrive = -1;
    FPopupOffset = 0;
    actHexViewer->setText(T(Lang_s_HexViewer[0], "Hex Viewer"));
    if (!TableShown() || member < 0 || size_t(member) >= FGrid.Disks.size()) return false;
    FPopupDrive = FGrid.Disks[size_t(member)].DriveNumber;
    const bool valid = !Drives.IsWrongNumber(FPopupDrive);
    if (valid && row >= 1) {
        const int64_t offset = RaidGridCellOffset(FGrid, row - 1, member);
        // A negative offset becomes 0, so the viewer opens at the start of the drive.
        FPopupOffset = std::max<int64_t>(offset, 0);
        const TRaidCell& cell = FGrid.Rows[size_t(row - 1)][size_t(member)];
        actHexViewer->setText(QString::fromStdString(
            FormatLang(Lang_RaidWizard[2].empty() ? std::string("Hex Viewer (%s)") : Lang_RaidWizard[2], cell.Text)));
    }
    // A missing member still gets its menu, with both actions greyed.
    actHexViewer->setEnabled(valid);
    actProperties->setEnabled(valid);
    return true;
}

// Clicks below the last block row are dropped before PreparePopup indexes the rows.
void TfrmRaidGraphics::ShowPopup(const QPoint& at, int32_t row, int32_t member)
{
    if (row > int32_t(FGrid.Rows.size())) return;
    if (PreparePopup(row, member)) pmMain->popup(at);
}
