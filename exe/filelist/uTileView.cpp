/*
 * Turns catalog entries into painted tiles and lays out group header rows between them. For each
 * tile, TTileDelegate::paint takes the text from TileLinesOf and, for a drive, a cached picture
 * from TTileUsageBars, then stacks the lines beside the icon. TGroupHeaderDelegate draws header
 * rows itself and passes the other rows to the delegate in Items. The model's roles tie this
 * together: UserRole holds the catalog number and UserRole + 1 marks a header.
 */
#include "exe/filelist/uTileView.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QIcon>
#include <QPainter>

#include "engine/drives/e_uDrives.h"
#include "engine/catalog/e_uFiles.h"
#include "foundation/gui/uDrawing.h"
#include "foundation/uCommonLanguage.h"
#include "foundation/uFunctions.h"

TTileLines TileLinesOf(int64_t n, bool driveContent)
{
    TTileLines lines;
    if (Files.IsWrongNumber(n)) return lines;
    const std::string_view name = Files.Name(n);
    // A root directory gets drive lines only while the list shows drives; elsewhere it goes on to
    // the folder rules below.
    if (driveContent && Files.IsRootDir(n)) {
        const int32_t d = Files.DriveNumber(n);
        if (Drives.IsWrongNumber(d)) return lines;
        const TDriveInfo& drive = Drives.List[d];
        lines.Caption = QString::fromStdString(drive.Caption);
        lines.BarDrive = d;
        const std::string system = TDrives::GetSystemNameBySystem(drive, false);
        const std::string bracketed = system.empty() ? std::string() : "[" + system + "]";
        const int64_t size = Drives.GetSize(d, false);
        // With no known size only the bracketed system name remains, and with no system name the
        // format leaves a space at the end for the trim to remove.
        lines.Line3 = QString::fromStdString(
            TrimText(size > 0 ? FormatLang("%s %s", FormatDriveSize(size), bracketed) : bracketed));
        return lines;
    }
    lines.Caption = QString::fromUtf8(name.data(), static_cast<int>(name.size()));
    // These entries keep the caption alone, which the delegate then centres as a single line.
    if (Files.IsDeepAnalyse(n) || Files.IsLostAndFound(n)) return lines;
    if (Files.IsFolder(n)) {
        lines.Line2 = QString::fromStdString(Lang_e_General[6]);
        return lines;
    }
    lines.Line2 = QString::fromStdString(Files.GetType(std::string(name)));
    lines.Line3 = QString::fromStdString(FormatSize(Files.Get(n).FileInfo.aSize, 0));
    return lines;
}

// The result points into items_, so it holds only until the next Get, which may move or redraw the
// entries, or until Clear.
const QPixmap* TTileUsageBars::Get(int32_t driveNumber, int width)
{
    if (Drives.IsWrongNumber(driveNumber) || width <= 0) return nullptr;
    TItem* item = nullptr;
    for (TItem& i : items_)
        if (i.Drive == driveNumber) item = &i;
    // An empty bitmap is a remembered answer: this drive has no bar at any width, and it isn't
    // examined again until Clear.
    if (item && item->Bitmap.isNull()) return nullptr;
    if (item && item->Width == width) return &item->Bitmap;
    if (!item) {
        items_.push_back({driveNumber, width, {}});
        item = &items_.back();
    }
    item->Width = width;
    // The bitmap is emptied before the checks, so an early return below leaves the "no bar" answer
    // in the cache.
    item->Bitmap = QPixmap();
    const TDriveInfo& drive = Drives.List[driveNumber];
    const int64_t size = Drives.GetSize(driveNumber, false);
    if (Drives.IsPhysical(driveNumber) || drive.aFreeSize < 0 || drive.aFreeSize > size || size <= 0) return nullptr;
    QString percent;
    item->Bitmap = DrawUsageBar(width, drive.aFreeSize, size, percent);
    return item->Bitmap.isNull() ? nullptr : &item->Bitmap;
}

QSize TTileDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    // The height is 48 + 12 = 60 pixels, which leaves 6 above and below both the icon and three
    // text lines of 16.
    return {240, kIconSize + 12};
}

void TTileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const qlonglong n = index.data(Qt::UserRole).toLongLong();
    // A row without a valid catalog number has no tile lines and gets the standard item drawing.
    if (!index.data(Qt::UserRole).isValid() || Files.IsWrongNumber(n)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const bool driveContent = DriveContent && DriveContent();
    const TTileLines lines = TileLinesOf(n, driveContent);
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    painter->save();
    // The selection covers the whole tile, under the caption drawn in the
    // highlighted text colour (the style's own text rectangle is not ours).
    opt.showDecorationSelected = true;
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);

    const QRect r = opt.rect;
    const QRect iconRect(r.left() + 4, r.top() + (r.height() - kIconSize) / 2, kIconSize, kIconSize);
    opt.icon.paint(painter, iconRect, Qt::AlignCenter, opt.state & QStyle::State_Enabled ? QIcon::Normal : QIcon::Disabled);

    // In a 240-pixel tile starting at 0 the icon covers 4 to 51, so the label starts at 58 and is
    // 239 - 5 - 58 = 176 wide. A tile too narrow for text gives width 0, for which no bar is
    // drawn.
    const QRect label(iconRect.right() + 1 + 2 + 4, r.top(), std::max(0, r.right() - 5 - (iconRect.right() + 7)), r.height());
    const QPixmap* bar = lines.BarDrive >= 0 ? bars_.Get(lines.BarDrive, label.width()) : nullptr;
    // A drive without a bar has no second line at all, so its size line moves up below the
    // caption.
    const bool hasLine2 = bar || !lines.Line2.isEmpty();
    const bool hasLine3 = !lines.Line3.isEmpty();
    const int count = 1 + (hasLine2 ? 1 : 0) + (hasLine3 ? 1 : 0);
    // The lines are centred as a block: in a 60-pixel tile, three start 6 pixels down and a single
    // one 22.
    int top = label.top() + (label.height() - count * kLineHeight) / 2;

    const bool selected = opt.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = opt.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
    QColor captionColor = opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
    const QVariant foreground = index.data(Qt::ForegroundRole);
    // The model's own colour gives way to the highlight colour on a selected tile, where it might
    // not be readable.
    if (!selected && foreground.canConvert<QColor>()) captionColor = foreground.value<QColor>();
    const QColor grey = selected ? opt.palette.color(group, QPalette::HighlightedText) : BgrColor(ColorSecondaryText);

    painter->setFont(opt.font);
    const QFontMetrics metrics(opt.font);
    const auto line = [&](int y) { return QRect(label.left(), y, label.width(), kLineHeight); };
    painter->setPen(captionColor);
    painter->drawText(line(top), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      metrics.elidedText(lines.Caption, Qt::ElideRight, label.width()));
    top += kLineHeight;
    painter->setPen(grey);
    if (bar) {
        painter->drawPixmap(label.left(), top + (kLineHeight - bar->height()) / 2, *bar);
        top += kLineHeight;
    } else if (hasLine2) {
        painter->drawText(line(top), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          metrics.elidedText(lines.Line2, Qt::ElideRight, label.width()));
        top += kLineHeight;
    }
    if (hasLine3) painter->drawText(line(top), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, lines.Line3);
    if (opt.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        // Assigning through the base class copies just the common option fields, such as
        // rectangle, state and palette, into the focus option.
        focus.QStyleOption::operator=(opt);
        focus.backgroundColor = opt.palette.color(group, selected ? QPalette::Highlight : QPalette::Base);
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
    }
    painter->restore();
}

bool TGroupHeaderDelegate::IsHeader(const QModelIndex& index)
{
    // A row without this role yields an invalid variant, which converts to false, so ordinary rows
    // need no mark.
    return index.data(Qt::UserRole + 1).toBool();
}

QSize TGroupHeaderDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // A fixed Cell size takes precedence over the item delegate's own hint, which keeps the grid
    // even.
    if (!IsHeader(index)) return Cell.isValid() ? Cell : Items ? Items->sizeHint(option, index) : QSize();
    // As wide as the view less room for its scroll bar, so that a header
    // wraps to a line of its own and the next cell wraps after it.
    int width = 200;
    if (const auto* area = qobject_cast<const QAbstractScrollArea*>(option.widget)) {
        const QStyle* style = area->style();
        // With a viewport of 800 and a scroll bar of 16 the header is 780 wide. Room is kept
        // whether or not the bar is shown, so its appearance doesn't force a new layout by itself.
        width = area->viewport()->width() - style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, area) - 4;
    }
    return {std::max(width, Cell.width()), kHeaderHeight};
}

void TGroupHeaderDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!IsHeader(index)) {
        if (Items) Items->paint(painter, option, index);
        return;
    }
    painter->save();
    QFont font = option.font;
    const QVariant own = index.data(Qt::FontRole);
    // Attributes set in the item's font win, and those it leaves open come from the view's font.
    if (own.canConvert<QFont>()) font = own.value<QFont>().resolve(font);
    font.setBold(true);
    painter->setFont(font);
    const QVariant colour = index.data(Qt::ForegroundRole);
    painter->setPen(colour.canConvert<QColor>() ? colour.value<QColor>() : option.palette.color(QPalette::Text));
    const QRect text = option.rect.adjusted(6, 0, -6, 0);
    const QString caption = index.data(Qt::DisplayRole).toString();
    const QFontMetrics metrics(font);
    const QString shown = metrics.elidedText(caption, Qt::ElideRight, text.width());
    painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    // A thin line from the caption to the right edge, as group headers have.
    const int lineLeft = text.left() + metrics.horizontalAdvance(shown) + 8;
    // The line is left out when the caption reaches so far that no room remains.
    if (lineLeft < text.right()) {
        QColor line = painter->pen().color();
        line.setAlpha(80);
        painter->setPen(line);
        const int y = option.rect.center().y() + 1;
        painter->drawLine(lineLeft, y, text.right(), y);
    }
    painter->restore();
}
