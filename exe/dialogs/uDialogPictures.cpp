/*
 * Paints the small pictures used by dialogs: a gradient banner with icon and title, and an icon
 * with a frame. ThemeIconOr supplies an icon that falls back to the widget style when the theme
 * has none.
 */
#include "exe/dialogs/uDialogPictures.h"

#include <QApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QStyle>

#include <algorithm>

#include "foundation/gui/uDrawing.h"

QPixmap BannerPicture(int width, int height, const QIcon& icon, const QString& title)
{
    QPixmap picture(width, height);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor header = BgrColor(ColorHeaderText);
    QLinearGradient band(0, 0, width, height);
    band.setColorAt(0, header);
    band.setColorAt(1, header.lighter(160));
    p.fillRect(picture.rect(), band);
    // At most 64 pixels, with 8 left free above and below: a height of 60 gives 44.
    const int side = std::min(64, height - 16);
    p.drawPixmap(24, (height - side) / 2, icon.pixmap(side, side));
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * 2);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    // Starts 16 pixels after the icon and ends 16 before the right edge: width 400 and side 64
    // give 104 to 384.
    const QRect room(24 + side + 16, 0, width - side - 56, height);
    p.drawText(room, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
               p.fontMetrics().elidedText(title, Qt::ElideRight, room.width()));
    return picture;
}

QIcon ThemeIconOr(const char* name, int standardPixmap)
{
    const QIcon themed = QIcon::fromTheme(QString::fromLatin1(name));
    return themed.isNull() ? QApplication::style()->standardIcon(QStyle::StandardPixmap(standardPixmap)) : themed;
}

QPixmap FramedPicture(const QIcon& icon, int size)
{
    QPixmap picture(size, size);
    // A new pixmap holds undefined pixels, so it is cleared before the icon is drawn.
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.drawPixmap(0, 0, icon.pixmap(size, size));
    p.setPen(BgrColor(ColorPanelBackground));
    // The outline is drawn one pixel beyond the given width and height, hence size - 1.
    p.drawRect(0, 0, size - 1, size - 1);
    return picture;
}
