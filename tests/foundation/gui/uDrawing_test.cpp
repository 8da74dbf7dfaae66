/*
 * Checks the drawing helpers by their results: colours, sizes and strings. Colours are compared as
 * packed BGR numbers or as QColor, and the shadow tests take exact shades from DarkenColor, so an
 * error there would spread to them. The text fitting test measures with the application's font,
 * which needs a running QApplication.
 */
#include "foundation/gui/uDrawing.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// The share is round(percent x 256 / 100), taken from each channel and held within 0 to 255. For
// 50 percent that is 128, so 0x80 becomes 0; a NaN percentage must give white.
TEST(Drawing, DarkenColorSubtractsAShareOf256)
{
    struct Case {
        uint32_t color;
        double percent;
        uint32_t expected;
    };
    const Case cases[] = {
        {0xFFFFFF, 100, 0x000000},
        {0x000000, -100, 0xFFFFFF},
        {0x808080, 50, 0x000000},
        {0x123456, 0, 0x123456},
        {0x808080, 250, 0x000000},   // clamped to 100
        {0x102030, -2.5, 0x162636},  // round(-6.4) = -6: lighter by 6
        {0x102030, 5, 0x031323},     // round(12.8) = 13
        {0x404040, std::numeric_limits<double>::quiet_NaN(), 0xFFFFFF},
    };
    for (const Case& c : cases) {
        const uint32_t got = ColorToBgr(DarkenColor(BgrColor(c.color), c.percent));
        EXPECT_EQ(got, c.expected) << std::hex << c.color << " " << c.percent;
    }
}

TEST(Drawing, UsageBarFillsTheUsedShare)
{
    struct Case {
        int64_t free, total;
        const char* percent;
        int usedRight;  // first column after the used part; 1 when none
    };
    const Case cases[] = {
        {0, 0, "", 1},          // no total: empty grey bar
        {50, 100, "50%", 51},   // round(0.5 x 100) + 1
        {0, 100, "100%", 101},  // full: up to width - 1
        {200, 100, "-100%", 1}, // free above total: nothing painted
        {75, 100, "25%", 26},
    };
    for (const Case& c : cases) {
        // The preset text shows that the call overwrites the string even when there is no total to
        // divide by.
        QString percent = QStringLiteral("stale");
        const QImage bar = DrawUsageBar(102, c.free, c.total, percent).toImage();
        ASSERT_EQ(bar.size(), QSize(102, UsageBarHeight));
        EXPECT_EQ(percent, QString::fromUtf8(c.percent)) << c.free << "/" << c.total;
        EXPECT_EQ(ColorToBgr(bar.pixelColor(0, 0)), ColorUsageFrame);
        EXPECT_EQ(ColorToBgr(bar.pixelColor(101, 6)), ColorUsageFrame);
        EXPECT_EQ(ColorToBgr(bar.pixelColor(50, 12)), ColorUsageFrame);
        // The frame takes columns 0 and 101, leaving 100 inside. With 75 of 100 free the used
        // share is 25%, so columns 1 to 25 are painted and 26 onwards stay empty.
        for (int x = 1; x <= 100; ++x) {
            const uint32_t pixel = ColorToBgr(bar.pixelColor(x, 6));
            if (x < c.usedRight) EXPECT_NE(pixel, ColorUsageEmpty) << x;
            else EXPECT_EQ(pixel, ColorUsageEmpty) << c.free << "/" << c.total << " at " << x;
        }
    }
    QString percent;
    // A width of 0 yields no picture, yet the percentage is still worked out: (2 - 1) / 2 is 50%.
    EXPECT_TRUE(DrawUsageBar(0, 1, 2, percent).isNull());
    EXPECT_EQ(percent, QStringLiteral("50%"));
}

TEST(Drawing, FitTextToWidth)
{
    const QFontMetrics metrics(QApplication::font());
    const int dots = metrics.horizontalAdvance(QStringLiteral("..."));
    QString text = QStringLiteral("short");
    EXPECT_FALSE(FitTextToWidth(text, 1000, metrics));
    EXPECT_EQ(text, QStringLiteral("short"));

    text = QStringLiteral("a rather long file name.txt");
    const int width = metrics.horizontalAdvance(QStringLiteral("a rather")) + dots;
    EXPECT_TRUE(FitTextToWidth(text, width, metrics));
    EXPECT_TRUE(text.endsWith(QStringLiteral("...")));
    EXPECT_LE(metrics.horizontalAdvance(text), width);
    EXPECT_TRUE(QStringLiteral("a rather long file name.txt").startsWith(text.chopped(3)));

    // A width that holds only the dots leaves no room for a character, so the text becomes empty
    // rather than bare dots, as it does for zero and negative widths.
    for (int narrow : {dots, 0, -5}) {
        text = QStringLiteral("name");
        EXPECT_TRUE(FitTextToWidth(text, narrow, metrics)) << narrow;
        EXPECT_TRUE(text.isEmpty()) << narrow;
    }
    text = QStringLiteral("name");
    EXPECT_TRUE(FitTextToWidth(text, metrics.horizontalAdvance(QStringLiteral("na")), metrics, false));
    EXPECT_EQ(text, QStringLiteral("na"));
}

TEST(Drawing, QuarterTurnsMoveCornersAndSwapSides)
{
    QImage image(100, 50, QImage::Format_ARGB32);
    image.fill(Qt::white);
    image.setPixelColor(0, 0, Qt::red);
    image.setPixelColor(99, 0, Qt::blue);

    // A left turn sends (x, y) to (y, 99 - x), so the blue corner (99, 0) lands on (0, 0); a right
    // turn sends it to (49 - y, x), which is (49, 99).
    QImage left = image;
    RotateBitmapLeft(left);
    ASSERT_EQ(left.size(), QSize(50, 100));
    EXPECT_EQ(left.pixelColor(0, 99), QColor(Qt::red));  // top-left goes to bottom-left
    EXPECT_EQ(left.pixelColor(0, 0), QColor(Qt::blue));

    QImage right = image;
    RotateBitmapRight(right);
    ASSERT_EQ(right.size(), QSize(50, 100));
    EXPECT_EQ(right.pixelColor(49, 0), QColor(Qt::red));
    EXPECT_EQ(right.pixelColor(49, 99), QColor(Qt::blue));

    // Without growing the size stays and the corners left bare take the background.
    QImage kept = image;
    // Turned by 90 degrees the picture is only 50 wide in a canvas of 100, so the corner at (0, 0)
    // is bare.
    RotateBitmap(kept, false, Qt::green, 90);
    EXPECT_EQ(kept.size(), QSize(100, 50));
    EXPECT_EQ(kept.pixelColor(0, 0), QColor(Qt::green));
}

TEST(Drawing, StretchedGraphicCoversTheTarget)
{
    QImage wide(200, 50, QImage::Format_ARGB32);
    wide.fill(Qt::red);
    // No target has the 4 to 1 shape of the source. Fitting it inside 40 x 40 would give 40 x 10
    // and leave the corners bare, so two opposite corners are checked.
    for (QSize target : {QSize(40, 40), QSize(100, 10), QSize(10, 100)}) {
        const QImage out = StretchGraphicToBitmap(wide, target.width(), target.height());
        ASSERT_EQ(out.size(), target);
        for (QPoint p : {QPoint(0, 0), QPoint(target.width() - 1, target.height() - 1)})
            EXPECT_EQ(out.pixelColor(p), QColor(Qt::red)) << target.width() << "x" << target.height();
    }
    EXPECT_TRUE(StretchGraphicToBitmap(wide, 0, 10).isNull());
}

TEST(Drawing, ImageShadowFrame)
{
    const QColor base(200, 200, 200);
    // A 100 x 50 picture in a 60 x 60 control is shown 60 x 30; the frame is 3 larger.
    const QImage frame = DrawImageShadow(QSize(100, 50), QSize(60, 60), base, true);
    ASSERT_EQ(frame.size(), QSize(63, 33));
    EXPECT_EQ(frame.pixelColor(30, 15), frame.pixelColor(4, 3));  // the inside takes (c + 1, c)
    EXPECT_LT(frame.pixelColor(30, 0).red(), base.red());         // top rows shaded
    EXPECT_LT(frame.pixelColor(0, 15).red(), base.red());         // left columns shaded
    // 16 percent is round(40.96) = 41, which turns 200 into 159.
    EXPECT_EQ(frame.pixelColor(30, 3), DarkenColor(base, 16));    // row 3: 4 x (3 + 1)
    EXPECT_TRUE(DrawImageShadow(QSize(100, 50), QSize(60, 60), base, false).isNull());
    EXPECT_TRUE(DrawImageShadow(QSize(0, 50), QSize(60, 60), base, true).isNull());
}

TEST(Drawing, RectShadowShadesFromTheCornerPixel)
{
    QImage canvas(40, 40, QImage::Format_RGB32);
    canvas.fill(QColor(100, 100, 100));
    // The right and bottom bounds are exclusive: (29, 28) is shaded, (30, 30) is not. 20 percent
    // of 256 rounds to 51, so 100 becomes 49 at (12, 12).
    DrawRectShadow(canvas, 10, 10, 30, 30);
    EXPECT_EQ(canvas.pixelColor(9, 9), QColor(100, 100, 100));
    EXPECT_EQ(canvas.pixelColor(12, 12), DarkenColor(QColor(100, 100, 100), 20));
    EXPECT_EQ(canvas.pixelColor(29, 28), DarkenColor(QColor(100, 100, 100), 4));
    EXPECT_EQ(canvas.pixelColor(30, 30), QColor(100, 100, 100));
    QImage empty;
    DrawRectShadow(empty, 1, 1, 5, 5);
    DrawRectShadow(canvas, 0, 0, 5, 5);  // no corner pixel: nothing drawn
    EXPECT_EQ(canvas.pixelColor(2, 2), QColor(100, 100, 100));
}

TEST(Drawing, WhitenEdgesStopsAtTheFirstOtherColour)
{
    QImage image(8, 2, QImage::Format_ARGB32);
    image.fill(Qt::black);
    image.setPixelColor(3, 0, Qt::red);
    image.setPixelColor(5, 0, Qt::red);
    // Each row is scanned on its own from both ends. Pixel (4, 0) stays black between the reds
    // although (4, 1) below it turns white, so this is no flood fill.
    WhitenBitmapEdges(image);
    const QColor white = BgrColor(ColorWhitenedEdge);
    for (int x : {0, 1, 2, 6, 7}) EXPECT_EQ(image.pixelColor(x, 0), white) << x;
    EXPECT_EQ(image.pixelColor(4, 0), QColor(Qt::black));  // enclosed: kept
    EXPECT_EQ(image.pixelColor(3, 0), QColor(Qt::red));
    for (int x = 0; x < 8; ++x) EXPECT_EQ(image.pixelColor(x, 1), white) << x;
}

TEST(Drawing, PlainToolTipNeverRendersMarkup)
{
    // Qt guesses whether a tool tip is rich text, so markup characters must be escaped to appear
    // literally. An empty text has to stay empty, which Qt shows as no tip at all.
    const QString tip = PlainToolTip(QStringLiteral("<b>x</b> & y"));
    EXPECT_FALSE(tip.contains(QStringLiteral("<b>")));
    EXPECT_TRUE(tip.contains(QStringLiteral("&lt;b&gt;x&lt;/b&gt; &amp; y")));
    EXPECT_TRUE(PlainToolTip(QString()).isEmpty());
}
