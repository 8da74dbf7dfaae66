#include "foundation/gui/uDrawing.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPainter>
#include <QSplitter>
#include <algorithm>
#include <cmath>

QColor BgrColor(uint32_t value)
{
    return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                  static_cast<int>((value >> 16) & 0xFF));
}

QColor DarkenColor(const QColor& color, double percent)
{
    auto shade = [percent](int c) {
        const double v = percent >= 0 ? c * (1.0 - percent / 100.0) : c + (255 - c) * (-percent / 100.0);
        return std::clamp(static_cast<int>(std::lround(v)), 0, 255);
    };
    return QColor(shade(color.red()), shade(color.green()), shade(color.blue()));
}

bool FitTextToWidth(QString& text, int width, const QFontMetrics& metrics, bool ellipsis)
{
    if (metrics.horizontalAdvance(text) <= width) return false;
    const QString tail = ellipsis ? QStringLiteral("...") : QString();
    QString cut = text;
    while (!cut.isEmpty() && metrics.horizontalAdvance(cut + tail) > width) cut.chop(1);
    text = cut + tail;
    return true;
}

QPixmap DrawUsageBar(int width, int height, int64_t freeSize, int64_t totalSize, QString& percentText)
{
    width = std::max(width, 2);
    height = std::max(height, 2);
    QPixmap bar(width, height);
    bar.fill(BgrColor(0x00E6E6E6));
    percentText.clear();
    if (totalSize <= 0) return bar;
    const int64_t used = std::clamp<int64_t>(totalSize - std::max<int64_t>(freeSize, 0), 0, totalSize);
    const double share = static_cast<double>(used) / static_cast<double>(totalSize);
    percentText = QStringLiteral("%1%").arg(static_cast<int>(std::lround(share * 100)));
    QPainter p(&bar);
    // Nearly full volumes turn red, as file managers show them.
    p.fillRect(1, 1, static_cast<int>((width - 2) * share), height - 2,
               share >= 0.9 ? QColor(218, 38, 38) : QColor(38, 160, 218));
    p.setPen(BgrColor(0x00BCBCBC));
    p.drawRect(0, 0, width - 1, height - 1);
    return bar;
}

void PaintSplitterLines(QSplitter* splitter)
{
    if (!splitter) return;
    splitter->setHandleWidth(5);
    splitter->setStyleSheet(QStringLiteral("QSplitter::handle { background: qlineargradient(%1, stop:0 %2, "
                                           "stop:0.4 %2, stop:0.41 #F7F7F7, stop:0.6 #F7F7F7, stop:0.61 %2, stop:1 %2); }")
                                .arg(splitter->orientation() == Qt::Horizontal ? "x1:0, y1:0, x2:1, y2:0"
                                                                              : "x1:0, y1:0, x2:0, y2:1")
                                .arg(BgrColor(ColorSeparatorLine).name()));
}

void SetListViewSortArrow(QHeaderView* header, int column, bool ascending)
{
    if (!header) return;
    header->setSortIndicatorShown(column >= 0);
    header->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void ApplySystemUIFont(QWidget* widget)
{
    if (widget) widget->setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
}
