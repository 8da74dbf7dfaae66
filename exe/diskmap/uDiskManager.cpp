/*
 * Builds and runs the disk map widget. UpdateDrives sorts the global drive list into groups and
 * creates one row per disk; SetRow turns the disk's volumes into lines of cells, and Boxes turns
 * those into rectangles for painting, clicks and tooltips. A selection made in a row goes up to
 * the map's SelectDrive, which passes it down to every row and tells the listener. Cells keep
 * drive numbers, which are indexes into Drives.List, so the rows have to be rebuilt when that list
 * changes.
 */
#include "exe/diskmap/uDiskManager.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScopeGuard>
#include <QScrollBar>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>

#include "engine/drives/e_uDrives.h"
#include "engine/base/e_uReaderTable.h"
#include "foundation/gui/uDrawing.h"
#include "foundation/gui/uSystemIcons.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"
#include "foundation/uLanguage.h"

namespace {

// Families by the readers' variant names, so that no file system is named here by its value.
struct TLegendEntry {
    const char* Caption;
    std::vector<std::string> Variants;
    uint32_t Color;
};

// Built on the first call and shared from then on. The order of the entries is also the order of
// the legend.
const std::vector<TLegendEntry>& LegendTable()
{
    static const std::vector<TLegendEntry> table = {
        {"FAT", {"FAT12", "FAT16", "FAT32"}, 0x001C9D57}, {"exFAT", {"exFAT"}, 0x0000CFAE},
        {"NTFS", {"NTFS"}, 0x00FF8300},                   {"ReFS", {"ReFS"}, 0x00FFB363},
        {"APFS", {"APFS"}, 0x00105630},                   {"HFS+", {"HFS+"}, 0x000078FF},
        {"Ext2/3/4", {"Ext2", "Ext3", "Ext4"}, 0x00B03C7C}, {"XFS", {"XFS"}, 0x00FF00FF},
        {"Btrfs", {"Btrfs"}, 0x0000DCDC},                 {"ReiserFS", {"ReiserFS"}, 0x00AD1400},
        {"UFS", {"UFS1", "UFS2"}, 0x000000FF},            {"HikvisionFS", {"HikvisionFS"}, 0x009F9FE7},
    };
    return table;
}

// One reader can serve several variants, so its list is searched for the exact one. An unknown
// file system, a missing reader and an unlisted variant all give an empty name.
std::string VariantName(TFileSystem fs)
{
    if (fs == fsUnknown) return {};
    if (const TFileSystemReader* reader = GetFileSystemReader(fs))
        for (const TFileSystemVariant& v : reader->Variants)
            if (v.FileSystem == fs) return v.Name;
    return {};
}

// A drive whose variant is named "FAT16" belongs to the entry "FAT". The test for an empty name
// keeps drives without a known file system out of every entry.
bool InEntry(const TLegendEntry& e, TFileSystem fs)
{
    const std::string name = VariantName(fs);
    return !name.empty() && std::find(e.Variants.begin(), e.Variants.end(), name) != e.Variants.end();
}
constexpr uint32_t UnallocatedColor = 0x00AAAAAA;
constexpr uint32_t MarkOutline = 0x00FCFCFC;
constexpr uint32_t SelectedBorder = 0x00D77800;
constexpr uint32_t LightBox = 0x00F7F7F7;
constexpr int BoxInset = 4;

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Both tests are needed: a drive with an unknown file system that was received in another way is
// not free space and gets no mark.
bool IsUnallocated(const TDriveInfo& d) { return d.FileSystem == fsUnknown && d.ReceivedType == rtByUnallocatedSpace; }

// The right-angled corner mark with its right angle at (x, y).
void DrawMark(QPainter& p, int x, int y, const QColor& color)
{
    // An invalid colour is how FileSystemMarkColor says "no mark"; without this return the outline
    // would still be drawn.
    if (!color.isValid()) return;
    p.save();
    p.setPen(BgrColor(MarkOutline));
    p.setBrush(color);
    // With the corner at (15, 15), as in the legend, the points are (4, 15), (15, 4) and (15, 15).
    p.drawPolygon(QPolygon({QPoint(x - 11, y), QPoint(x, y - 11), QPoint(x, y)}));
    p.restore();
}

QString SizeAndSystem(const TDriveInfo& d)
{
    // A sector size of 0 or less counts as 1, so 1000 sectors of unknown size are passed on as
    // 1000 and not as 0.
    const std::string size = FormatDriveSize(d.SectorsCount * std::max(d.BytesPerSector, 1));
    const std::string fs = TDrives::IsPhysical(d) ? std::string() : TDrives::GetSystemNameBySystem(d, false);
    return Q(fs.empty() ? size : size + " [" + fs + "]");
}

}  // namespace

// Free space is tested first because its unknown file system matches no table entry. A drive that
// fits nothing gets an invalid colour.
QColor FileSystemMarkColor(const TDriveInfo& drive)
{
    if (IsUnallocated(drive)) return BgrColor(UnallocatedColor);
    for (const TLegendEntry& e : LegendTable())
        if (InEntry(e, drive.FileSystem)) return BgrColor(e.Color);
    return {};
}

// Joins two sources: first the volumes the disk itself lists, in their order, then drives with the
// same device text. If the disk lists 3 and 5 while 3 and 7 share its text, the result is 3, 5, 7.
// A wrong disk number gives an empty list.
std::vector<int32_t> GetPhysicalDriveVolumes(int32_t disk)
{
    std::vector<int32_t> volumes;
    if (Drives.IsWrongNumber(disk)) return volumes;
    const TDriveInfo& d = Drives.List[disk];
    for (int32_t n : d.Volumes)
        if (!Drives.IsWrongNumber(n) && n != disk) volumes.push_back(n);
    for (int32_t n = 0; n < Drives.Count(); ++n) {
        const TDriveInfo& v = Drives.List[n];
        // These exclusions hold for the search by device text only; a RAID or sub-drive that the
        // disk lists itself was already taken by the loop above.
        if (n == disk || v.Drive != d.Drive || Drives.IsPhysical(n) || Drives.IsRaid(n) || v.IsSubDrive) continue;
        if (std::find(volumes.begin(), volumes.end(), n) == volumes.end()) volumes.push_back(n);
    }
    return volumes;
}

// ---- One row ----

TfrDiskManagerDrive::TfrDiskManagerDrive(TfrDiskManager* map, QWidget* parent) : QWidget(parent), FMap(map)
{
    setMouseTracking(true);
    // Rows take focus by click or from code, but not by Tab. The map is the Tab stop and hands the
    // focus on to a row.
    setFocusPolicy(Qt::ClickFocus);
}

// Replaces the whole content of the row and drops its selection, so the caller has to select again
// afterwards. A wrong disk number leaves a row without cells that still has the height of one
// line.
void TfrDiskManagerDrive::SetRow(int32_t disk, const QString& header, const QString& diskName, bool first)
{
    FLines.clear();
    FParentDriveNumber = -1;
    FSelectedVolume = -1;
    FHeader = header;
    FParentDriveName = diskName;
    FFirstDrive = first;
    if (!Drives.IsWrongNumber(disk)) {
        FParentDriveNumber = disk;
        std::vector<TDiskMapItem> items;
        for (int32_t n : GetPhysicalDriveVolumes(disk)) {
            // Hidden volumes are dropped here, since GetPhysicalDriveVolumes returns them too.
            if (Drives.IsHidden(n)) continue;
            const TDriveInfo& v = Drives.List[n];
            // The items must be in order of their first sector before they are laid out, because
            // the layout compares a volume only with the last one of each line.
            InsertDiskMapItem(items, {n, v.FirstSector, v.SectorsCount, v.Drive});
        }
        const TDriveInfo& d = Drives.List[disk];
        // Here an unknown sector size gives 0 bytes, not a made-up size: ComputeCellSizes answers
        // a disk of 0 bytes with even shares.
        const int64_t diskBytes = d.SectorsCount * std::max(d.BytesPerSector, 0);
        for (const auto& line : LayOutDiskMapLines(items)) {
            TLine l;
            // The disk opens every line, so column 0 means the disk everywhere. Its size stays 0
            // because its width does not come from the shares. A disk without volumes still gets
            // one line, holding just this cell.
            l.Cells.push_back({disk, 0});
            std::vector<int64_t> bytes;
            for (const TDiskMapItem& i : line) {
                const TDriveInfo& v = Drives.List[i.DriveNumber];
                bytes.push_back(v.SectorsCount * std::max(v.BytesPerSector, 0));
            }
            // Shares are worked out per line, so a volume alone on its line fills all the room
            // beside the disk box, however small it is.
            const std::vector<double> shares = ComputeCellSizes(diskBytes, bytes);
            for (size_t k = 0; k < line.size(); ++k) l.Cells.push_back({line[k].DriveNumber, shares[k]});
            FLines.push_back(std::move(l));
        }
    }
    // Boxes and HeaderHeight count on this same sum. The first row with a header and two lines is
    // 26 + 2 * DiskMapLineHeight high.
    setFixedHeight(HeaderHeight() + std::max<int>(1, static_cast<int>(FLines.size())) * DiskMapLineHeight);
    update();
}

int TfrDiskManagerDrive::HeaderHeight() const
{
    // Text top, text height and gap: 26 for the first row, 48 for later ones, which leaves space
    // above a new group. The 2 and 24 must match the text position in paintEvent.
    if (!FHeader.isEmpty()) return (FFirstDrive ? 2 : 24) + 16 + 8;
    return FFirstDrive ? 0 : 7;  // the separator line
}

// The one source of geometry for painting, clicks, tooltips and BoxRect. It is worked out anew
// from the current width on each call, so nothing has to be refreshed after a resize.
std::vector<std::pair<QRect, int32_t>> TfrDiskManagerDrive::Boxes() const
{
    std::vector<std::pair<QRect, int32_t>> boxes;
    const int top = HeaderHeight();
    // Leaves 4 pixels free on either side; x starts at 4 for the same reason.
    const int gridWidth = width() - 8;
    for (size_t li = 0; li < FLines.size(); ++li) {
        const TLine& line = FLines[li];
        std::vector<double> shares;
        // Starts at 1 to skip the disk cell. DiskMapColumnWidths puts the disk's width in front
        // again, so widths and cells share the same index.
        for (size_t k = 1; k < line.Cells.size(); ++k) shares.push_back(line.Cells[k].Size);
        const std::vector<int> widths = DiskMapColumnWidths(gridWidth, shares);
        int x = 4;
        const int y = top + static_cast<int>(li) * DiskMapLineHeight;
        for (size_t k = 0; k < line.Cells.size() && k < widths.size(); ++k) {
            // The disk box spans every line of the row.
            if (k == 0 && li == 0)
                boxes.push_back({QRect(x, top, widths[0], DiskMapLineHeight * static_cast<int>(FLines.size())), line.Cells[0].DriveNumber});
            else if (k > 0)
                boxes.push_back({QRect(x, y, widths[k], DiskMapLineHeight), line.Cells[k].DriveNumber});
            // Also advances past the disk cell on lower lines, where no box is added; otherwise
            // their volumes would slide under the disk box.
            x += widths[k];
        }
    }
    return boxes;
}

QRect TfrDiskManagerDrive::BoxRect(int32_t drive) const
{
    for (const auto& [rect, n] : Boxes())
        if (n == drive) return rect;
    return {};
}

// The old highlight goes first, so a call with a drive of another row, or with -1, clears this
// one. The map relies on that to move the highlight between rows.
bool TfrDiskManagerDrive::SetVolumeNumber(int32_t drive)
{
    FSelectedVolume = -1;
    for (const TLine& line : FLines)
        for (const TCell& c : line.Cells)
            if (c.DriveNumber == drive && drive >= 0) FSelectedVolume = drive;
    update();
    return FSelectedVolume >= 0;
}

// The look depends on three things: whether the box is selected, whether the focus is anywhere in
// the map, and whether the row's disk is selected. In the last case, with focus, the volume boxes
// are tinted too, to show that they belong to the selection.
void TfrDiskManagerDrive::PaintBox(QPainter& p, QRect cell, int32_t drive, bool isDisk, bool firstLine)
{
    const QRect box = cell.adjusted(BoxInset, BoxInset, -BoxInset, -BoxInset);
    // After the inset a cell 9 pixels wide leaves a box of 1, too small for a border and a fill.
    // The number is checked because Drives.List is indexed with it below.
    if (box.width() < 2 || box.height() < 2 || Drives.IsWrongNumber(drive)) return;
    const bool selected = drive == FSelectedVolume;
    // Asks about the whole map, not this row, which is why a focus change has to repaint all rows.
    const bool focused = FMap && FMap->isAncestorOf(QApplication::focusWidget());
    const QColor frame = palette().color(QPalette::Base);
    const bool diskSelected = FSelectedVolume == FParentDriveNumber && FSelectedVolume >= 0;
    QColor border, fill;
    if (isDisk) {
        border = selected ? (focused ? BgrColor(SelectedBorder) : BgrColor(LightBox)) : frame;
        fill = selected ? (focused ? BgrColor(ColorSeparatorLine) : BgrColor(LightBox)) : frame;
    } else if (diskSelected && focused) {
        border = BgrColor(ColorSeparatorLine);
        fill = BgrColor(LightBox);
    } else {
        border = selected && focused ? BgrColor(SelectedBorder) : BgrColor(ColorSeparatorLine);
        fill = selected ? (focused ? BgrColor(ColorSeparatorLine) : BgrColor(LightBox)) : frame;
    }
    // Two nested fills make the border: what the second one leaves uncovered is a frame one pixel
    // wide.
    p.fillRect(box, border);
    p.fillRect(box.adjusted(1, 1, -1, -1), fill);
    // Corners cut off by one pixel.
    for (QPoint corner : {box.topLeft(), box.topRight(), box.bottomLeft(), box.bottomRight()}) p.fillRect(QRect(corner, QSize(1, 1)), frame);

    const TDriveInfo& d = Drives.List[drive];
    const QColor gray = BgrColor(ColorSecondaryText);
    p.save();
    // Keeps icon and text inside the border when the box is narrower than they are.
    p.setClipRect(box.adjusted(1, 1, -1, -1));
    if (isDisk) {
        if (firstLine && box.width() >= 17) {
            const int x = box.left() + 8, y = box.top() + 2;
            if (frGeneral) frGeneral->ilFiles32.Draw(p, x, y, d.DriveIcon);
            // The text starts 40 to the right, past the 32 pixel icon and a gap of 8. Together
            // with 8 on each side that takes 56, so a box 150 wide leaves 94 for the text.
            const QRect room(x + 40, y, std::max(box.width() - 56, 0), 16);
            p.setPen(palette().color(QPalette::Text));
            p.drawText(room.translated(0, 2), Qt::AlignLeft | Qt::TextSingleLine, p.fontMetrics().elidedText(FParentDriveName, Qt::ElideRight, room.width()));
            // For a disk that is not physical, AddDiskRow already passes the caption as the name,
            // so a second line would repeat it.
            if (Drives.IsPhysical(drive))
                p.drawText(room.translated(0, 16), Qt::AlignLeft | Qt::TextSingleLine, p.fontMetrics().elidedText(Q(d.Caption), Qt::ElideRight, room.width()));
            p.setPen(gray);
            const QRect lower(x, y + 33, std::max(box.width() - 16, 0), 15);
            p.drawText(lower, Qt::AlignLeft | Qt::TextSingleLine, p.fontMetrics().elidedText(SizeAndSystem(d), Qt::ElideRight, lower.width()));
            p.drawText(lower.translated(0, 16), Qt::AlignLeft | Qt::TextSingleLine,
                       p.fontMetrics().elidedText(Q(TDrives::GetDriveTypeCaption(d)), Qt::ElideRight, lower.width()));
            if (!Drives.IsPhysical(drive)) DrawMark(p, box.right() - 8, box.bottom() - 8, FileSystemMarkColor(d));
        }
    } else if (box.width() >= 20) {
        // A box 20 wide leaves an inner width of 0, hence the limit at 0 for the caption. Narrower
        // boxes show border and fill alone.
        const QRect inner = box.adjusted(10, 8, -10, -8);
        if (frGeneral) frGeneral->ilFiles16.Draw(p, inner.left(), inner.top() - 2, d.DriveIcon);
        p.setPen(palette().color(QPalette::Text));
        const QRect caption(inner.left() + 20, inner.top(), std::max(inner.width() - 20, 0), 16);
        p.drawText(caption, Qt::AlignLeft | Qt::TextSingleLine, p.fontMetrics().elidedText(Q(d.Caption), Qt::ElideRight, caption.width()));
        p.setPen(gray);
        const QRect lower(inner.left(), inner.top() + 22, inner.width(), 16);
        p.drawText(lower, Qt::AlignLeft | Qt::TextSingleLine, p.fontMetrics().elidedText(SizeAndSystem(d), Qt::ElideRight, lower.width()));
        p.drawText(lower.translated(0, 16), Qt::AlignLeft | Qt::TextSingleLine,
                   p.fontMetrics().elidedText(Q(Drives.GetPartitionTypeCaption(drive)), Qt::ElideRight, lower.width()));
        // Ends the clipping and the text pen before the mark is drawn. The new save pairs with the
        // restore at the end of the method, which both branches share.
        p.restore();
        p.save();
        DrawMark(p, box.right() - 8, box.bottom() - 8, FileSystemMarkColor(d));
    }
    p.restore();
}

void TfrDiskManagerDrive::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Base));
    if (!FHeader.isEmpty()) {
        QFont bold = font();
        bold.setBold(true);
        p.setFont(bold);
        p.setPen(BgrColor(ColorHeaderText));
        p.drawText(QRect(4, FFirstDrive ? 2 : 24, width() - 8, 16), Qt::AlignLeft | Qt::TextSingleLine, FHeader);
        // Back to the normal font, since PaintBox both draws with the painter's font and measures
        // with it when it shortens texts.
        p.setFont(font());
    } else if (!FFirstDrive) {
        p.fillRect(QRect(4, 2, width() - 8, 1), BgrColor(LightBox));
    }
    // A box that starts right under the header lies on the first line; the disk box always does.
    for (const auto& [rect, drive] : Boxes()) PaintBox(p, rect, drive, drive == FParentDriveNumber, rect.top() == HeaderHeight());
}

// A press between the boxes leaves hit at -1, which clears the selection and reports that as well.
// The selection comes before the menu, so the menu opens with the clicked box already chosen.
void TfrDiskManagerDrive::mousePressEvent(QMouseEvent* event)
{
    int32_t hit = -1;
    for (const auto& [rect, drive] : Boxes())
        if (rect.contains(event->pos())) hit = drive;
    if (FMap) FMap->SelectDrive(this, hit);
    if (event->button() == Qt::RightButton && FMap && FMap->ContextMenu()) FMap->ContextMenu()->popup(event->globalPosition().toPoint());
}

// The shape of the row as the arrow key functions need it: a disk with three volumes on one line
// and one on the next gives {4, 2}.
std::vector<int> TfrDiskManagerDrive::Columns() const
{
    std::vector<int> columns;
    for (const TLine& line : FLines) columns.push_back(static_cast<int>(line.Cells.size()));
    return columns;
}

// Positions outside the row are ignored, so asking for (0, 0) in a row without lines does nothing.
// The line is stored because the disk's number stands in every line and can't tell which one was
// meant.
void TfrDiskManagerDrive::SelectCell(int line, int column)
{
    if (line < 0 || size_t(line) >= FLines.size() || column < 0 || size_t(column) >= FLines[size_t(line)].Cells.size()) return;
    FSelectedLine = line;
    const int32_t drive = FLines[size_t(line)].Cells[size_t(column)].DriveNumber;
    if (FMap) FMap->SelectDrive(this, drive);
    FSelectedLine = line;
    setFocus(Qt::OtherFocusReason);
    update();
}

void TfrDiskManagerDrive::EnterFrom(bool down, bool firstCell)
{
    const TDiskMapStep step = DiskMapEnterRow(Columns(), down, firstCell);
    if (step.Move == dmCell) SelectCell(step.Line, step.Column);
}

void TfrDiskManagerDrive::keyPressEvent(QKeyEvent* event)
{
    // The selected box: its line and column (the disk is column 0 of every line).
    int line = -1, column = -1;
    // The inner break leaves only one loop; the test of line in the outer loop ends the search. A
    // volume is found by its number alone, while the disk counts just on the stored line, clamped
    // in case the row has fewer lines now.
    for (size_t l = 0; l < FLines.size() && line < 0; ++l)
        for (size_t c = 0; c < FLines[l].Cells.size(); ++c)
            if (FLines[l].Cells[c].DriveNumber == FSelectedVolume && FSelectedVolume >= 0 &&
                (c > 0 || int(l) == std::clamp(FSelectedLine, 0, int(FLines.size()) - 1))) {
                line = int(l);
                column = int(c);
                break;
            }
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The callbacks get no drive number; they are called only while a box of this row is
        // selected.
        if (FMap && FMap->OnOpen && FSelectedVolume >= 0) FMap->OnOpen();
        return;
    case Qt::Key_Delete:
        if (FMap && FMap->OnDeleteKey && FSelectedVolume >= 0) FMap->OnDeleteKey();
        return;
    case Qt::Key_Menu:
        if (FMap && FMap->ContextMenu()) {
            // Without a selected box the rectangle is empty and the menu opens at the middle of
            // the row.
            const QRect box = BoxRect(FSelectedVolume);
            FMap->ContextMenu()->popup(mapToGlobal(box.isEmpty() ? rect().center() : box.center()));
        }
        return;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down: {
        const TDiskMapKey key = event->key() == Qt::Key_Left    ? dkLeft
                                : event->key() == Qt::Key_Right ? dkRight
                                : event->key() == Qt::Key_Up    ? dkUp
                                                                : dkDown;
        if (line < 0) {
            // Nothing chosen in this row yet: start on its disk.
            SelectCell(0, 0);
            return;
        }
        const TDiskMapStep step = DiskMapArrowStep(Columns(), line, column, key);
        if (step.Move == dmCell) SelectCell(step.Line, step.Column);
        else if (step.Move != dmNone && FMap) FMap->SelectNextPhysicalDrive(this, step.Move == dmNextRow, step.FirstCell);
        return;
    }
    default:
        QWidget::keyPressEvent(event);
    }
}

void TfrDiskManagerDrive::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    if (FMap) FMap->update();
    // All rows are repainted, not just this one, because PaintBox colours them by the focus of the
    // whole map.
    for (QWidget* w : FMap ? FMap->findChildren<TfrDiskManagerDrive*>() : QList<TfrDiskManagerDrive*>{}) w->update();
}

void TfrDiskManagerDrive::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    for (QWidget* w : FMap ? FMap->findChildren<TfrDiskManagerDrive*>() : QList<TfrDiskManagerDrive*>{}) w->update();
}

void TfrDiskManagerDrive::mouseDoubleClickEvent(QMouseEvent*)
{
    // The first press of the double click has already set the selection, so a double click between
    // boxes opens nothing.
    if (FMap && FMap->OnOpen && FSelectedVolume >= 0) FMap->OnOpen();
}

bool TfrDiskManagerDrive::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        for (const auto& [rect, drive] : Boxes())
            if (rect.contains(help->pos()) && !Drives.IsWrongNumber(drive)) {
                const TDriveInfo& d = Drives.List[drive];
                // Passing the box makes Qt hide the tip once the mouse leaves it, so the next box
                // can show its own.
                QToolTip::showText(help->globalPos(), PlainToolTip(Q(d.Caption) + QLatin1Char('\n') + SizeAndSystem(d)), this, rect);
                return true;
            }
        QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

// ---- The map ----

TfrDiskManager::TfrDiskManager(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frDiskManager"));
    ApplySystemUIFont(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    sbMain = new QScrollArea(this);
    sbMain->setFrameShape(QFrame::NoFrame);
    sbMain->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The rows follow the width of the visible area, so their boxes always fit and no horizontal
    // scroll bar is needed.
    sbMain->setWidgetResizable(true);
    pnRows = new QWidget(sbMain);
    pnRows->setAutoFillBackground(true);
    pnRows->setBackgroundRole(QPalette::Base);
    loRows = new QVBoxLayout(pnRows);
    loRows->setContentsMargins(0, 0, 0, 0);
    loRows->setSpacing(0);
    // The stretch stays last and pushes the rows to the top; AddDiskRow inserts in front of it.
    loRows->addStretch(1);
    sbMain->setWidget(pnRows);
    auto* shLegend = new QFrame(this);
    shLegend->setFixedHeight(1);
    shLegend->setStyleSheet(QStringLiteral("background: ") + BgrColor(ColorSeparatorLine).name());
    pnLegend = new QWidget(this);
    pnLegend->setFixedHeight(26);
    pnLegend->setAutoFillBackground(true);
    QPalette lp = pnLegend->palette();
    lp.setColor(QPalette::Window, BgrColor(ColorPanelBackground));
    pnLegend->setPalette(lp);
    loLegend = new QHBoxLayout(pnLegend);
    loLegend->setContentsMargins(8, 0, 8, 0);
    loLegend->setSpacing(28);
    layout->addWidget(sbMain, 1);
    layout->addWidget(shLegend);
    layout->addWidget(pnLegend);
    // Makes the map a single Tab stop; focusInEvent then passes the focus to a row.
    setFocusPolicy(Qt::TabFocus);
}

void TfrDiskManager::BuildLegend()
{
    // Empties the layout, the stretch at its end included. That item has no widget, and deleting a
    // null pointer does nothing.
    while (QLayoutItem* item = loLegend->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    auto add = [this](const QString& caption, const QColor& color) {
        auto* entry = new QWidget(pnLegend);
        auto* row = new QHBoxLayout(entry);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        QImage mark(16, 16, QImage::Format_ARGB32);
        mark.fill(BgrColor(ColorPanelBackground));
        {
            // The inner scope ends the painter before the image is changed and turned into a
            // pixmap.
            QPainter p(&mark);
            DrawMark(p, 15, 15, color);
        }
        WhitenBitmapEdges(mark);
        auto* image = new QLabel(entry);
        image->setPixmap(QPixmap::fromImage(mark));
        auto* label = new QLabel(caption, entry);
        label->setTextFormat(Qt::PlainText);
        label->setStyleSheet(QStringLiteral("color: gray"));
        row->addWidget(image);
        row->addWidget(label);
        loLegend->addWidget(entry);
    };
    for (const TLegendEntry& e : LegendTable()) {
        bool present = false;
        // Goes through the whole list, so a file system found only on a hidden drive is still in
        // the legend. The entry for free space below is added in any case.
        for (const TDriveInfo& d : Drives.List)
            if (InEntry(e, d.FileSystem)) present = true;
        if (present) add(QString::fromUtf8(e.Caption), BgrColor(e.Color));
    }
    add(Q(Lang_DiskManager[2]), BgrColor(UnallocatedColor));
    loLegend->addStretch(1);
}

QStringList TfrDiskManager::LegendCaptions() const
{
    QStringList captions;
    // Each entry also holds a label with the picture; it has no text and is left out.
    for (QLabel* label : pnLegend->findChildren<QLabel*>())
        if (!label->text().isEmpty()) captions << label->text();
    return captions;
}

TfrDiskManagerDrive* TfrDiskManager::AddDiskRow(int32_t disk, const QString& header)
{
    const TDriveInfo& d = Drives.List[disk];
    QString name;
    if (Drives.IsPhysical(disk)) {
        // RAID is tested before mounted, so a mounted RAID keeps its caption and uses up no
        // number. Mounted disks are numbered from 0 in the order their rows are added.
        if (Drives.IsRaid(disk)) name = Q(d.Caption);
        else if (Drives.IsMounted(disk)) name = Q(FormatLang(Lang_DiskManager[1], FMountedDrivesCount++));
        else name = Q(FormatLang(Lang_DiskManager[0], d.Drive));
    } else {
        name = Q(d.Caption);
    }
    auto* row = new TfrDiskManagerDrive(this, pnRows);
    row->setObjectName(QStringLiteral("frDiskManagementDrive%1").arg(FRows.size()));
    // FRows must still lack this row here: its size gives the object name, and its being empty
    // marks the first row, which has no space or separator above.
    row->SetRow(disk, header, name, FRows.empty());
    loRows->insertWidget(loRows->count() - 1, row);
    FRows.push_back(row);
    return row;
}

void TfrDiskManager::UpdateDrives(int32_t canSelectNumber)
{
    setUpdatesEnabled(false);
    // Turns painting on again however the method is left, so the half-built rows are never shown.
    const auto repaint = qScopeGuard([this] { setUpdatesEnabled(true); });
    BuildLegend();
    // The rows are held by plain pointers, so the list is cleared right after the deletion. The
    // count restarts too, or mounted disks would get higher numbers with each rebuild.
    for (TfrDiskManagerDrive* row : FRows) delete row;
    FRows.clear();
    FMountedDrivesCount = 0;
    struct Group {
        std::function<bool(int32_t)> Takes;
        std::string Header;
    };
    // True when no plain physical disk lists the drive among its volumes. RAID disks are passed
    // over, so being listed by one does not take away a drive's own row.
    auto noParentDisk = [](int32_t n) {
        for (int32_t k = 0; k < Drives.Count(); ++k)
            if (k != n && Drives.IsPhysical(k) && !Drives.IsRaid(k) &&
                std::find(Drives.List[k].Volumes.begin(), Drives.List[k].Volumes.end(), n) != Drives.List[k].Volumes.end())
                return false;
        return true;
    };
    // The four combinations of physical and RAID exclude each other, so no drive gets two rows.
    // The order here is the order on screen.
    const Group groups[] = {
        {[](int32_t n) { return Drives.IsPhysical(n) && Drives.IsRaid(n); }, Lang_e_Raid[0]},
        {[&](int32_t n) { return !Drives.IsPhysical(n) && Drives.IsRaid(n) && noParentDisk(n); }, Lang_e_Raid[1]},
        {[](int32_t n) { return Drives.IsPhysical(n) && !Drives.IsRaid(n); }, Lang_e_Drives[1]},
        {[&](int32_t n) {
             return !Drives.IsPhysical(n) && !Drives.IsRaid(n) && !Drives.IsSubDrive(n) && noParentDisk(n) && [&] {
                        // a volume listed on a disk's device is shown in that disk's row
                        for (int32_t k = 0; k < Drives.Count(); ++k)
                            if (k != n && Drives.IsPhysical(k) && Drives.List[k].Drive == Drives.List[n].Drive) return false;
                        return true;
                    }();
         },
         Lang_e_Drives[0]},
    };
    for (const Group& g : groups) {
        // The header goes to the first row that is really added, so a group without visible drives
        // shows none.
        bool first = true;
        for (int32_t n = 0; n < Drives.Count(); ++n) {
            if (Drives.IsHidden(n) || !g.Takes(n)) continue;
            AddDiskRow(n, first ? Q(g.Header) : QString());
            first = false;
        }
    }
    // Must come before the selection, which may scroll down to the chosen row.
    sbMain->verticalScrollBar()->setValue(0);
    SelectDrive(nullptr, canSelectNumber);
}

// The loop does not stop at the row that has the drive, because the others must drop their
// highlight. Without a sender nothing is reported, so a selection coming from outside isn't sent
// back there.
void TfrDiskManager::SelectDrive(const TfrDiskManagerDrive* sender, int32_t driveNumber)
{
    for (TfrDiskManagerDrive* row : FRows)
        if (row->SetVolumeNumber(driveNumber)) sbMain->ensureWidgetVisible(row, 0, 0);
    if (sender && OnDriveNumberChanged) OnDriveNumberChanged(driveNumber);
}

// Headers, disk names and legend texts are fixed when they are built, so a new language needs a
// full rebuild. The selection is lost with it.
void TfrDiskManager::ChangeLanguage() { UpdateDrives(-1); }

// There is no wrapping: Down in the last row and Up in the first change nothing, and neither does
// a row that isn't in the list.
void TfrDiskManager::SelectNextPhysicalDrive(const TfrDiskManagerDrive* row, bool down, bool firstCell)
{
    const auto at = std::find(FRows.begin(), FRows.end(), row);
    if (at == FRows.end()) return;
    if (down && std::next(at) != FRows.end()) (*std::next(at))->EnterFrom(true, firstCell);
    else if (!down && at != FRows.begin()) (*std::prev(at))->EnterFrom(false, firstCell);
}

void TfrDiskManager::SetFocusEx()
{
    for (TfrDiskManagerDrive* row : FRows)
        if (row->SelectedVolume() >= 0) {
            row->setFocus(Qt::OtherFocusReason);
            return;
        }
    if (!FRows.empty()) FRows.front()->setFocus(Qt::OtherFocusReason);
}

void TfrDiskManager::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // Shift+Tab from a row passes the map by; Tab into it lands on the selected box's row.
    if (event->reason() == Qt::BacktabFocusReason) focusPreviousChild();
    else SetFocusEx();
}

void TfrDiskManager::mousePressEvent(QMouseEvent* event)
{
    // The first row only serves as a sender, so that the cleared selection is reported. Without
    // rows there is nothing to clear, but the menu still opens.
    if (!FRows.empty()) SelectDrive(FRows.front(), -1);
    if (event->button() == Qt::RightButton && pmMain) pmMain->popup(event->globalPosition().toPoint());
}
