/*
 * Provides the drawing and widget helpers of the user interface. One group computes pictures and
 * colours: its colour constants are stored as BGR numbers and pass through BgrColor, while shades
 * and shadows come from DarkenColor. The other group adjusts a widget it is given and does nothing
 * for a null pointer. The functions keep no state between calls, so hints and widths must be set
 * again when a text changes.
 */
#include "foundation/gui/uDrawing.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPalette>
#include <QSplitter>
#include <QTransform>
#include <algorithm>
#include <cmath>

namespace {

// Halves go to the even neighbour.
int RoundEven(double x) { return static_cast<int>(std::nearbyint(x)); }

}  // namespace

// Red is in the lowest byte, so 0x0000FF is pure red. The top byte is ignored and the colour is
// opaque.
QColor BgrColor(uint32_t value)
{
    return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                  static_cast<int>((value >> 16) & 0xFF));
}

// The reverse of BgrColor; the alpha value is lost.
uint32_t ColorToBgr(const QColor& color)
{
    return static_cast<uint32_t>(color.red()) | (static_cast<uint32_t>(color.green()) << 8) |
           (static_cast<uint32_t>(color.blue()) << 16);
}

// Subtracts the same amount from each channel, a percentage of 256 and not of the channel's own
// value. 5 percent is 12.8, rounded to 13, so white 255 becomes 242. A negative percentage
// lightens. The result is opaque.
QColor DarkenColor(const QColor& color, double percent)
{
    // NaN has to go first, as clamp would let it through to the integer conversion. It ends up as
    // white.
    if (std::isnan(percent)) percent = -100;
    percent = std::clamp(percent, -100.0, 100.0);
    const int d = RoundEven(percent * 256 / 100);
    auto shade = [d](int c) { return std::clamp(c - d, 0, 255); };
    return QColor(shade(color.red()), shade(color.green()), shade(color.blue()));
}

QColor GetWindowShadeLight() { return DarkenColor(QApplication::palette().color(QPalette::Base), 2.5); }
QColor GetWindowShade() { return DarkenColor(QApplication::palette().color(QPalette::Base), 5); }
// Minus 30 percent adds 77 to each channel, so black text becomes a dark grey.
QColor GetFadedTextColor() { return DarkenColor(QApplication::palette().color(QPalette::Text), -30); }

// Turns the picture clockwise for positive angles and replaces it. With grow the new size is the
// box around the turned picture; without it the size stays and what sticks out is cut off.
void RotateBitmap(QImage& image, bool grow, const QColor& background, double angle)
{
    if (image.isNull()) return;
    const double radians = angle * M_PI / 180;
    double c = std::cos(radians), s = std::sin(radians);
    // Quarter turns stay exact.
    if (std::fabs(c) < 1e-12) c = 0;
    if (std::fabs(s) < 1e-12) s = 0;
    const double w = image.width(), h = image.height();
    const int nw = grow ? RoundEven(w * std::fabs(c) + h * std::fabs(s)) : image.width();
    const int nh = grow ? RoundEven(w * std::fabs(s) + h * std::fabs(c)) : image.height();
    if (nw < 1 || nh < 1) return;
    // This shift puts the turned picture's centre on the centre of the new image. For 40 x 20 at
    // 90 degrees the new size is 20 x 40, x0 is 20 and y0 is 0.
    const double x0 = (nw - w * c + h * s) / 2, y0 = (nh - w * s - h * c) / 2;
    QImage turned(nw, nh, QImage::Format_ARGB32);
    // An invalid colour asks for a transparent background, as the two quarter-turn functions do.
    turned.fill(background.isValid() ? background : QColor(Qt::transparent));
    QPainter p(&turned);
    p.setTransform(QTransform(c, s, -s, c, x0, y0));
    p.drawImage(0, 0, image);
    // Ended before the assignment, because Qt copies an image in full while a painter is active on
    // it.
    p.end();
    image = turned;
}

void RotateBitmapLeft(QImage& image) { RotateBitmap(image, true, QColor(), -90); }
void RotateBitmapRight(QImage& image) { RotateBitmap(image, true, QColor(), 90); }

// Fills the whole target, keeps the proportions and cuts off what is too much, equally on both
// sides. For 100 x 50 into 60 x 60 the factor is 50 / 60, the scaled picture is 120 x 60 and it is
// drawn at x = -30.
QImage StretchGraphicToBitmap(const QImage& graphic, int width, int height)
{
    if (graphic.isNull() || width < 1 || height < 1) return {};
    const double gw = graphic.width(), gh = graphic.height();
    const double f = static_cast<double>(width) / height >= gw / gh ? gw / width : gh / height;
    const QImage scaled = graphic.scaled(std::max(1, RoundEven(gw / f)), std::max(1, RoundEven(gh / f)),
                                         Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage target(width, height, QImage::Format_ARGB32);
    target.fill(Qt::transparent);
    QPainter p(&target);
    p.drawImage((width - scaled.width()) / 2, (height - scaled.height()) / 2, scaled);
    return target;
}

// Fits the picture into the control with its proportions kept and returns a shadow 3 pixels larger
// each way. A 200 x 100 picture in a 100 x 100 control is shown as 100 x 50, so the shadow is 103
// x 53. A null image means there is none to draw.
QImage DrawImageShadow(QSize picture, QSize control, const QColor& color, bool shadow)
{
    if (picture.width() < 1 || picture.height() < 1 || control.width() < 1 || control.height() < 1) return {};
    int width = control.width(), height = control.height();
    const double pictureRatio = static_cast<double>(picture.width()) / picture.height();
    if (static_cast<double>(control.width()) / control.height() > pictureRatio)
        width = RoundEven(static_cast<double>(control.height()) / picture.height() * picture.width());
    else
        height = RoundEven(static_cast<double>(control.width()) / picture.width() * picture.height());
    if (width < 1 || height < 1 || !shadow) return {};

    QImage frame(width + 3, height + 3, QImage::Format_RGB32);
    frame.fill(color);
    const int bw = frame.width(), bh = frame.height();
    // The soft border is c + 1 pixels deep, four at full size; a tiny frame gets a thinner one.
    const int c = std::min({3, bw / 2, bh / 2});
    auto darken = [&frame](int x, int y, double percent) {
        if (x < 0 || y < 0 || x >= frame.width() || y >= frame.height()) return;
        frame.setPixelColor(x, y, DarkenColor(frame.pixelColor(x, y), percent));
    };
    for (int i = 0; i <= c; ++i)
        for (int j = 0; j < bw; ++j) {
            // Away from the corners, rows darken by 4, 8, 12 and 16 percent inwards. Towards a
            // corner the factor falls from 2 to 0.5, which makes it look round.
            const double e = j <= c ? (j + 1) * 0.5 : j >= bw - c - 1 ? (bw - j) * 0.5 : 4;
            darken(j, i, RoundEven(e * (i + 1)));
            darken(j, bh - 1 - i, RoundEven(e * (i + 1)));
        }
    for (int j = 0; j <= c; ++j)
        for (int row = c + 1; row <= bh - c - 2; ++row) {
            darken(j, row, RoundEven((j + 1) * 4.0));
            darken(bw - 1 - j, row, RoundEven((j + 1) * 4.0));
        }
    // The inside takes the colour of the innermost top row, the darkest of the border, so no seam
    // shows. The width check makes sure that the sampled pixel lies outside the corners.
    if (bw > 2 * c + 2 && bh >= 2 * c + 2) {
        QPainter p(&frame);
        p.fillRect(QRect(QPoint(c + 1, c + 1), QPoint(bw - c - 2, bh - c - 2)), frame.pixelColor(c + 1, c));
    }
    return frame;
}

// The base colour is read from the pixel diagonally outside the top left corner, so l and t must
// be at least 1 and that pixel must lie on the canvas.
void DrawRectShadow(QImage& canvas, int l, int t, int r, int b)
{
    if (canvas.isNull() || l < 1 || t < 1 || l - 1 >= canvas.width() || t - 1 >= canvas.height()) return;
    const QColor base = canvas.pixelColor(l - 1, t - 1);
    struct Step {
        int l, t, r, b;
        double percent;
    };
    // Painted from light to dark, with r and b exclusive. Every shade is made from the same base,
    // so overlapping steps replace each other and do not add up.
    const Step steps[] = {{l + 3, t + 2, r, b - 1, 4},      {l + 2, t + 3, r - 1, b, 4},
                          {l + 2, t + 1, r - 1, b - 2, 10}, {l + 1, t + 2, r - 2, b - 1, 10},
                          {l + 1, t, r - 2, b - 3, 4},      {l, t + 1, r - 3, b - 2, 4},
                          {l + 1, t + 1, r - 2, b - 3, 20}, {l + 1, t + 1, r - 3, b - 2, 20}};
    QPainter p(&canvas);
    for (const Step& s : steps)
        if (s.r > s.l && s.b > s.t) p.fillRect(s.l, s.t, s.r - s.l, s.b - s.t, DarkenColor(base, s.percent));
}

// Takes the top left pixel as the edge colour and works inwards from both ends of each row until
// another colour is met. Areas of that colour enclosed by the drawing are therefore kept.
void WhitenBitmapEdges(QImage& image)
{
    if (image.isNull()) return;
    // setPixel needs a format that stores colours directly; in an indexed image the value would be
    // a palette index.
    if (image.format() != QImage::Format_ARGB32 && image.format() != QImage::Format_RGB32)
        image = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb edge = image.pixel(0, 0);
    const QRgb white = BgrColor(ColorWhitenedEdge).rgb();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width() && image.pixel(x, y) == edge; ++x) image.setPixel(x, y, white);
        for (int x = image.width() - 1; x >= 0 && image.pixel(x, y) == edge; --x) image.setPixel(x, y, white);
    }
}

// Answers true when the text was replaced, also when it was cleared for want of room. With
// characters 6 pixels wide and a width of 30, "abcdefgh" becomes "ab...".
bool FitTextToWidth(QString& text, int width, const QFontMetrics& metrics, bool ellipsis)
{
    const QString tail = ellipsis ? QStringLiteral("...") : QString();
    if (width <= 0 || (ellipsis && width <= metrics.horizontalAdvance(tail))) {
        text.clear();
        return true;
    }
    if (metrics.horizontalAdvance(text) <= width) return false;
    QString cut = text;
    while (!cut.isEmpty() && metrics.horizontalAdvance(cut + tail) > width) cut.chop(1);
    text = cut + tail;
    return true;
}

// The percentage is set even when the width leaves no bar to draw. With 50 of 200 free and a width
// of 102, the share is 0.75, right is 76 and pixels 1 to 75 are filled.
QPixmap DrawUsageBar(int width, int64_t freeSize, int64_t totalSize, QString& percentText)
{
    percentText.clear();
    const double share = totalSize > 0 ? static_cast<double>(totalSize - freeSize) / static_cast<double>(totalSize) : 0;
    if (totalSize > 0) percentText = QString::number(RoundEven(share * 100)) + QLatin1Char('%');
    if (width <= 0) return {};
    QPixmap bar(width, UsageBarHeight);
    bar.fill(BgrColor(ColorUsageFrame));
    QPainter p(&bar);
    p.fillRect(QRect(QPoint(1, 1), QPoint(width - 2, UsageBarHeight - 2)), BgrColor(ColorUsageEmpty));
    if (width > 2 && totalSize > 0 && totalSize >= freeSize) {
        // A volume 91 % full or more is drawn in red, as file managers show it.
        const int right = RoundEven(share * (width - 2)) + 1;
        // A share of less than half a pixel rounds to right = 1 and draws nothing.
        if (right > 1)
            p.fillRect(QRect(QPoint(1, 1), QPoint(right - 1, UsageBarHeight - 2)),
                       BgrColor(share >= 0.91 ? ColorUsageNearlyFull : ColorUsageUsed));
    }
    return bar;
}

// Escaping shows tags in the text literally, and the pre style keeps its blanks and stops the
// tooltip from wrapping.
QString PlainToolTip(const QString& text)
{
    if (text.isEmpty()) return {};
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

// A text that fits clears the old hint, so call this again after the text or the width has
// changed.
void SetLabelHintIfCut(QLabel* label)
{
    if (!label) return;
    const QString text = label->text();
    label->setToolTip(label->fontMetrics().horizontalAdvance(text) > label->width() ? PlainToolTip(text) : QString());
}

void SetEditHintIfCut(QLineEdit* edit)
{
    if (!edit) return;
    const QString text = edit->text();
    edit->setToolTip(edit->fontMetrics().horizontalAdvance(text) > edit->width() ? PlainToolTip(text) : QString());
}

void FitCheckBoxWidth(QCheckBox* box)
{
    if (box) box->setFixedWidth(box->fontMetrics().horizontalAdvance(box->text()) + 32);
}

void FitButtonWidth(QAbstractButton* button, int margin)
{
    if (!button || button->text().isEmpty()) return;
    // The 4 pixels are the gap between icon and text, counted only when there is an icon.
    const int icon = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
    button->setFixedWidth(margin + icon + button->fontMetrics().horizontalAdvance(button->text()));
}

// Turns the painter itself, on top of any rotation it already has, so everything drawn afterwards
// is turned. The angle is cut to tenths: 12.39 becomes 12.3.
void SetCanvasFontAngle(QPainter& painter, double angle)
{
    painter.rotate(std::trunc(angle * 10) / 10);
}

void PaintSplitterLines(QSplitter* splitter)
{
    if (!splitter) return;
    splitter->setHandleWidth(5);
    // The gradient has to run across the handle. On its 5 pixels the stops give two of line
    // colour, a light one and two more of line colour.
    const QString direction = splitter->orientation() == Qt::Horizontal ? QStringLiteral("x1:0, y1:0, x2:1, y2:0")
                                                                         : QStringLiteral("x1:0, y1:0, x2:0, y2:1");
    const QString line = BgrColor(ColorSeparatorLine).name();
    splitter->setStyleSheet(QStringLiteral("QSplitter::handle { background: qlineargradient(") + direction +
                            QStringLiteral(", stop:0 ") + line + QStringLiteral(", stop:0.4 ") + line +
                            QStringLiteral(", stop:0.41 #F7F7F7, stop:0.6 #F7F7F7, stop:0.61 ") + line +
                            QStringLiteral(", stop:1 ") + line + QStringLiteral("); }"));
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

void AddComboBoxHistory(QComboBox* combo)
{
    if (!combo) return;
    // Copied first, since removing items below can change the current text.
    const QString text = combo->currentText();
    if (text.isEmpty()) return;
    // Counting down keeps the remaining indexes right while items are removed.
    for (int i = combo->count() - 1; i >= 0; --i)
        if (combo->itemText(i) == text) combo->removeItem(i);
    combo->insertItem(0, text);
    combo->setCurrentIndex(0);
    combo->setEditText(text);
}
