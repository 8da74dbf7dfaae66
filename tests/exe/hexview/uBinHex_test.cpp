#include "exe/hexview/uBinHex.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QFontDatabase>
#include <QImage>
#include <QLocale>
#include <QTest>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A control over data in memory, with a fixed font and a known page, that records every read.
struct HexFixture {
    TATBinHex view;
    std::vector<uint8_t> data;
    std::vector<std::pair<int64_t, int32_t>> reads;
    bool fail = false;
    bool zeros = false;  // an object larger than data: zeros past it

    explicit HexFixture(int64_t size = 0, int lines = 30)
    {
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPixelSize(13);
        view.setFont(font);
        view.setFrameShape(QFrame::NoFrame);
        view.OnCopyError = [](const QString&) {};
        view.OnReadBuffer = [this](uint8_t* buffer, int32_t count, uint32_t& read, int64_t position) {
            reads.emplace_back(position, count);
            if (fail) return false;
            if (zeros) {
                read = uint32_t(count);
                return true;
            }
            const int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, int64_t(data.size()) - position));
            if (n > 0) std::memcpy(buffer, data.data() + position, size_t(n));
            read = uint32_t(n);
            return n > 0;
        };
        data.resize(size_t(size));
        for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 3);
        SetLines(lines);
    }
    void SetLines(int lines)
    {
        view.show();
        QCoreApplication::processEvents();
        // The viewport's height decides the page: (height - 2) div the line height.
        for (int attempt = 0; attempt < 3 && view.PageLines() != lines; ++attempt) {
            const int extra = view.height() - view.viewport()->height();
            view.resize(1000, lines * view.FontHeight() + 2 + extra);
            QCoreApplication::processEvents();
        }
    }
    QImage Grab()
    {
        view.Redraw();
        return view.viewport()->grab().toImage();
    }
};

TEST(BinHex, ReadAheadWindow)
{
    HexFixture f(1000);
    // Opening: the window clipped to the data, then the two bytes of the byte-order test.
    ASSERT_TRUE(f.view.OpenBuf(1000, false));
    ASSERT_EQ(f.reads.size(), 2u);
    EXPECT_EQ(f.reads[0], (std::pair<int64_t, int32_t>(0, 1000)));
    EXPECT_EQ(f.reads[1], (std::pair<int64_t, int32_t>(0, 2)));
    EXPECT_EQ(f.view.HexOffsetLen(), 8);

    // A big object: moves inside two thirds of the window read nothing; a jump past them reads one window.
    HexFixture big(4 << 20);
    big.view.OpenBuf(4 << 20, false);
    big.reads.clear();
    big.view.GoToByte(100000, false, true);
    EXPECT_TRUE(big.reads.empty());
    big.view.GoToByte(1000000, false, true);
    ASSERT_EQ(big.reads.size(), 1u);
    EXPECT_EQ(big.reads[0], (std::pair<int64_t, int32_t>(1000000 - 60000, 180000)));
    EXPECT_EQ(TATBinHex().HexOffsetLen(), 8);

    // Empty data: the callback is asked for nothing and no byte-order read follows.
    HexFixture empty(0);
    empty.view.OpenBuf(0, true);
    ASSERT_EQ(empty.reads.size(), 1u);
    EXPECT_EQ(empty.reads[0].second, 0);
    EXPECT_EQ(empty.view.HexOffsetLen(), 0);

    // Without a callback: no source, nothing read.
    TATBinHex none;
    EXPECT_TRUE(none.OpenBuf(5000, true));
    EXPECT_FALSE(none.HasSource());
}

TEST(BinHex, SectorModelAndGoTo)
{
    struct Case {
        int32_t bytesPerSector;
        int64_t size;
        int32_t linesPerSector;
    };
    for (const Case& c : {Case{512, 4096, 32}, Case{4096, 65536, 256}, Case{520, 4096, 0}, Case{0, 4096, 0},
                          Case{512, 699, 0}, Case{512, 700, 32}}) {
        HexFixture f(c.size);
        f.view.SetBytesPerSector(c.bytesPerSector);
        f.view.OpenBuf(c.size, false);
        EXPECT_EQ(f.view.LinesPerSector(), c.linesPerSector) << c.bytesPerSector << " " << c.size;
        int64_t sector = -1;
        EXPECT_EQ(f.view.GetCurrentSector(0, sector), c.linesPerSector > 0);
    }

    HexFixture f(1048576);
    f.view.SetBytesPerSector(512);
    f.view.OpenBuf(1048576, false);
    const int64_t page = f.view.PageLines();
    ASSERT_EQ(page, 30);
    f.view.GoToByte(1048500, false, true);
    EXPECT_EQ(f.view.PosOffset(), 1048096);  // the last page is full
    f.view.GoToByte(1000000, false, true);
    EXPECT_EQ(f.view.PosOffset(), 1000000 / 16 * 16);
    f.view.GoToByte(512, false, true);
    f.view.GoToByte(100, false, false);
    EXPECT_EQ(f.view.PosOffset(), 608);
    f.view.GoToLine(-3, false, false);
    EXPECT_EQ(f.view.PosOffset(), 608);
    f.view.GoToSector(3, false, true);
    EXPECT_EQ(f.view.PosOffset(), 1536);
    int64_t sector = 0;
    ASSERT_TRUE(f.view.GetCurrentSector(0, sector));
    EXPECT_EQ(sector, 3);
    ASSERT_TRUE(f.view.GetCurrentSector(f.view.FontHeight() * 32, sector));
    EXPECT_EQ(sector, 4);

    // Without the sector model an absolute sector shows offset 0, a relative one stays.
    f.view.SetBytesPerSector(520);
    f.view.GoToSector(5, false, false);
    EXPECT_EQ(f.view.PosOffset(), 1536);
    f.view.GoToSector(5, false, true);
    EXPECT_EQ(f.view.PosOffset(), 0);
}

TEST(BinHex, HitTestsAndHint)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    HexFixture f(1 << 20);
    f.view.SetBytesPerSector(512);
    f.view.OpenBuf(1 << 20, false);
    f.view.GoToByte(65536 - 16 * 3, false, true);
    const int32_t w = f.view.FontWidthDigits(), fh = f.view.FontHeight();
    for (int32_t line : {0, 3, 10}) {
        for (int32_t j = 0; j < 16; ++j) {
            int64_t byte = -1;
            // Both digits and the blank beside them answer for the byte.
            for (int32_t dx : {0, w, 2 * w}) {
                ASSERT_TRUE(f.view.GetByteFromStart(f.view.HexDigitX(j) + dx, line * fh + 1, byte));
                EXPECT_EQ(byte, 65536 - 48 + line * 16 + j) << "line " << line << " byte " << j << " dx " << dx;
            }
        }
    }
    int64_t byte = -1;
    ASSERT_TRUE(f.view.GetByteFromStart(0, 0, byte));
    EXPECT_EQ(byte, 65536 - 48);
    ASSERT_TRUE(f.view.GetByteFromStart(f.view.SeparatorX() + 5, 0, byte));
    EXPECT_EQ(byte, 65536 - 48 + 15);
    ASSERT_TRUE(f.view.GetByteInSector(f.view.HexDigitX(0), 3 * fh, byte));
    EXPECT_EQ(byte, 0);

    f.view.lngByte = QStringLiteral("Byte %s");
    f.view.lngSector = QStringLiteral("Sector %s");
    f.view.lngFromStart = QStringLiteral("From start %s");
    EXPECT_EQ(f.view.HintText(f.view.HexDigitX(0), 3 * fh + 1),
              QStringLiteral("Byte 0 (0x0)\nSector 128 (0x80)\nFrom start 65,536 (0x10000)"));
    EXPECT_EQ(f.view.HintText(1, 3 * fh + 1), QStringLiteral("Sector 128 (0x80)"));
    EXPECT_TRUE(f.view.HintText(f.view.TextColumnX() + 3, 0).isEmpty());

    // Without sectors the hint over the offsets is empty; over a byte it gives the offset from the start.
    f.view.SetBytesPerSector(0);
    EXPECT_TRUE(f.view.HintText(1, 0).isEmpty());
    EXPECT_EQ(f.view.HintText(f.view.HexDigitX(2), 0), QStringLiteral("Byte 65,490 (0xFFD2)"));
}

TEST(BinHex, ScrollBarArithmetic)
{
    HexFixture tiny(4);
    tiny.view.OpenBuf(4, false);
    const TATBinHex::TScrollState s = tiny.view.VerticalScroll();
    EXPECT_EQ(s.Max, 4);
    EXPECT_EQ(s.Page, 5);

    // An object of 2^60 bytes: positions of the scale stay exact far beyond 256 TiB.
    HexFixture huge(0);
    huge.zeros = true;
    huge.view.OpenBuf(int64_t(1) << 60, false);
    huge.view.GoToByte(int64_t(1) << 59, false, true);
    EXPECT_EQ(huge.view.PosOffset(), int64_t(1) << 59);
    const TATBinHex::TScrollState h = huge.view.VerticalScroll();
    EXPECT_EQ(h.Max, 32767);
    EXPECT_EQ(h.Pos, 16383);
    EXPECT_EQ(h.Page, 1);
    EXPECT_EQ(MulDiv64(int64_t(1) << 62, 32767, int64_t(1) << 62), 32767);
    EXPECT_EQ(MulDiv64(5, 7, 0), 0);
}

TEST(BinHex, PaintsSectorLinesSelectionAndReadError)
{
    HexFixture f(4096);
    f.view.SetBytesPerSector(512);
    f.view.OpenBuf(4096, false);
    f.SetLines(40);
    f.view.SetSelection(6, 4, false, false, false);
    const QImage page = f.Grab();
    const int32_t fh = f.view.FontHeight(), w = f.view.FontWidthDigits();
    const QColor lines = f.view.TextColorLines;
    // A line closes the 32nd line of each sector and no other.
    EXPECT_EQ(page.pixelColor(1, 32 * fh - 1), lines);
    EXPECT_NE(page.pixelColor(1, 31 * fh - 1), lines);
    EXPECT_NE(page.pixelColor(1, 33 * fh - 1), lines);
    EXPECT_EQ(page.pixelColor(f.view.SectorLineEndX() - 1, 32 * fh - 1), lines);

    // Bytes 6 to 9: 6 and 7 join, 8 and 9 join, the middle of the line stays apart.
    const QColor selected = f.view.ColorSelectedTextBack;
    const int32_t y = 1;
    EXPECT_EQ(page.pixelColor(f.view.HexDigitX(7) - w / 4 - 1, y), selected);
    EXPECT_EQ(page.pixelColor(f.view.HexDigitX(9) - w / 4 - 1, y), selected);
    EXPECT_NE(page.pixelColor(f.view.HexDigitX(8) - w, y), selected);
    EXPECT_NE(page.pixelColor(f.view.HexDigitX(6) - w, y), selected);

    // A view that starts inside a sector: the first line comes after the sector's remaining lines.
    f.view.GoToLine(40, false, true);
    const QImage later = f.Grab();
    EXPECT_EQ(later.pixelColor(1, (64 - 40) * fh - 1), lines);
    EXPECT_NE(later.pixelColor(1, 32 * fh - 1), lines);

    // A read that delivers nothing shows the read error, never zeros.
    HexFixture bad(4096);
    bad.fail = true;
    bad.view.OpenBuf(4096, false);
    EXPECT_FALSE(bad.view.FileReadOK());
    const QImage error = bad.Grab();
    bool red = false;
    for (int yy = 0; yy < error.height() && !red; ++yy)
        for (int xx = 0; xx < error.width() && !red; ++xx) red = error.pixelColor(xx, yy) == bad.view.TextColorError;
    EXPECT_TRUE(red);
    EXPECT_EQ(bad.view.VerticalScroll().Max, 0);
}

TEST(BinHex, LastLineAndSelectionLimits)
{
    HexFixture f(21);
    f.view.OpenBuf(21, false);
    f.view.SetSelection(0, 100, false, false, false);
    EXPECT_EQ(f.view.SelLength(), 21);
    f.view.SetSelection(21, 1, false, false, false);  // past the end: ignored
    EXPECT_EQ(f.view.SelStart(), 0);
    f.view.SetSelection(-1, 1, false, false, false);
    EXPECT_EQ(f.view.SelStart(), 0);
    const QImage page = f.Grab();
    // Two lines, the second of five bytes; nothing below them.
    const int32_t fh = f.view.FontHeight();
    EXPECT_EQ(page.pixelColor(1, fh + 1), f.view.TextColorBackOffset);
    EXPECT_NE(page.pixelColor(1, 2 * fh + 2), f.view.TextColorBackOffset);
}

TEST(BinHex, MouseSelectsBytesInTheTextAndLinesInTheHexDigits)
{
    HexFixture f(1 << 16);
    f.view.OpenBuf(1 << 16, false);
    f.Grab();
    const int32_t fh = f.view.FontHeight();
    QWidget* vp = f.view.viewport();
    const int32_t w = QFontMetrics(f.view.font()).horizontalAdvance(QLatin1Char('0'));
    // In the text column: from before byte 2 to before byte 5 of line 1.
    const int32_t tx = f.view.TextColumnX();
    QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(tx + 2 * w + 1, fh + 2));
    QTest::mouseMove(vp, QPoint(tx + 5 * w + 1, fh + 2));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(tx + 5 * w + 1, fh + 2));
    EXPECT_EQ(f.view.SelStart(), 18);
    EXPECT_EQ(f.view.SelLength(), 3);
    // Across the hex digits: whole lines.
    QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(f.view.HexDigitX(3), 2));
    QTest::mouseMove(vp, QPoint(f.view.HexDigitX(9), 2 * fh + 2));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(f.view.HexDigitX(9), 2 * fh + 2));
    EXPECT_EQ(f.view.SelStart(), 0);
    EXPECT_EQ(f.view.SelLength(), 32);

    // Dragging below the page scrolls on its own and the selection follows.
    QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(tx, 2));
    QTest::mouseMove(vp, QPoint(tx + 3, vp->height() + 20));
    ASSERT_TRUE(QTest::qWaitFor([&f] { return f.view.PosOffset() > 0; }, 10000));  // its timer's first step
    QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(tx + 3, vp->height() + 20));
    EXPECT_EQ(f.view.SelStart(), 0);
    EXPECT_GE(f.view.SelLength(), f.view.PosOffset() + int64_t(f.view.PageLines()) * 16 - 16);
    const int64_t offset = f.view.PosOffset();
    QTest::qWait(150);
    EXPECT_EQ(f.view.PosOffset(), offset);  // released: no more scrolling
}

TEST(BinHex, MiddleButtonScrolling)
{
    HexFixture f(1 << 20);
    f.view.OpenBuf(1 << 20, false);
    f.Grab();
    QWidget* vp = f.view.viewport();
    const QPoint start(200, 100);
    QTest::mousePress(vp, Qt::MiddleButton, {}, start);
    QTest::mouseRelease(vp, Qt::MiddleButton, {}, start);
    ASSERT_TRUE(f.view.IsNiceScrolling());
    // Within 16 pixels nothing moves; 64 pixels down moves four lines every 100 ms.
    QTest::mouseMove(vp, start + QPoint(0, 10));
    QTest::qWait(250);
    EXPECT_EQ(f.view.PosOffset(), 0);
    QTest::mouseMove(vp, start + QPoint(0, 64));
    // Two steps at least; a loaded machine may take longer than their 200 ms.
    ASSERT_TRUE(QTest::qWaitFor([&f] { return f.view.PosOffset() >= 2 * 4 * 16; }, 10000));
    const int64_t moved = f.view.PosOffset();
    EXPECT_EQ(moved % (4 * 16), 0);
    // Any key ends it.
    QTest::keyClick(&f.view, Qt::Key_Shift);
    EXPECT_FALSE(f.view.IsNiceScrolling());
    QTest::qWait(250);
    EXPECT_EQ(f.view.PosOffset(), moved);
}

TEST(BinHex, ClipboardTextAndCap)
{
    HexFixture f(20 << 20);
    std::fill(f.data.begin(), f.data.begin() + 8, 0);
    std::memcpy(f.data.data(), "AB\0CD", 5);
    f.view.OpenBuf(20 << 20, false);
    f.view.SetSelection(0, 5, false, false, false);
    bool ok = false;
    EXPECT_EQ(f.view.SelectionText(ok), QStringLiteral("AB CD"));
    EXPECT_TRUE(ok);
    // A 20 MiB selection copies the first 16 MiB.
    f.view.SelectAll();
    EXPECT_EQ(f.view.SelLength(), 20 << 20);
    EXPECT_EQ(f.view.SelectionText(ok).size(), 16 << 20);
    // UTF-16 little endian, zero characters become blanks.
    std::memcpy(f.data.data(), "H\0i\0\0\0!\0", 8);
    f.view.SetTextEncoding(vEncUnicodeLE);
    f.view.SetSelection(0, 8, false, false, false);
    EXPECT_EQ(f.view.SelectionText(ok), QStringLiteral("Hi !"));
    // A failed read copies nothing.
    f.fail = true;
    EXPECT_TRUE(f.view.SelectionText(ok).isEmpty());
    EXPECT_FALSE(ok);
    EXPECT_FALSE(f.view.CopyToClipboard());
}

TEST(BinHex, TextColumnCharacters)
{
    HexFixture f(16);
    f.data = {0x09, 0x1E, 0x1F, 0x98, 0x41, 0xC4, 0x00, 0x7E, 0xC1, 0x81, 0, 0, 0, 0, 0, 0};
    f.view.OpenBuf(16, false);
    struct Case {
        TATEncoding encoding;
        int64_t pos;
        QString text;
    };
    const Case cases[] = {
        {vEncANSI, 0, "."},           {vEncANSI, 1, "."},          {vEncANSI, 2, "."},
        {vEncANSI, 3, "."},           {vEncANSI, 4, "A"},          {vEncANSI, 5, QString::fromUtf8("Ä")},
        {vEncANSI, 6, "."},           {vEncEBCDIC, 8, "A"},        {vEncEBCDIC, 9, "a"},
        {vEncCyrWin, 5, QString::fromUtf8("Д")}, {vEncOEM, 5, QString::fromUtf8("─")},
    };
    for (const Case& c : cases) {
        f.view.SetTextEncoding(c.encoding);
        EXPECT_EQ(f.view.CharOf(c.pos), c.text) << int(c.encoding) << " " << c.pos;
    }
    f.view.SetTextEncoding(vEncUnicodeLE);
    EXPECT_EQ(f.view.CharOf(4), QString(QChar(0xC441)));  // 41 C4 as a little-endian pair
}

TEST(BinHex, EncodingsListAndSeparators)
{
    HexFixture f(64);
    f.view.OpenBuf(64, false);
    QComboBox box;
    const QString separator(20, QLatin1Char('-'));
    f.view.FillEncodingsList(&box, separator);
    ASSERT_GT(box.count(), 10);
    // Six generic entries, then a separator.
    for (int i = 0; i < 6; ++i) EXPECT_GE(box.itemData(i).toInt(), 0);
    EXPECT_EQ(box.itemText(6), separator);
    EXPECT_EQ(box.currentIndex(), 0);
    auto indexOf = [&](TATEncoding e) { return box.findData(int(e)); };
    // The United States entry follows Cyrillic, and UTF-16 follows the last EBCDIC entry, without separators.
    EXPECT_EQ(box.itemData(indexOf(vEncUSOEM) - 1).toInt(), int(vEncCyrMac));
    EXPECT_EQ(box.itemData(indexOf(vEncEBUSCanada) - 1).toInt(), int(vEncVietWin));
    EXPECT_EQ(box.itemData(indexOf(vEncUnicodeLE) - 1).toInt(), int(vEncEBInternational));
    EXPECT_EQ(indexOf(vEncUnicode8), -1);
    EXPECT_EQ(box.count() - 1, indexOf(vEncUnicodeBE));

    // Choosing a separator changes nothing and puts the list back.
    box.setCurrentIndex(indexOf(vEncCyrWin));
    EXPECT_EQ(f.view.TextEncoding(), vEncCyrWin);
    box.setCurrentIndex(indexOf(vEncCyrWin) - 1);
    EXPECT_EQ(f.view.TextEncoding(), vEncCyrWin);
    EXPECT_EQ(box.currentIndex(), indexOf(vEncCyrWin));
    // Down on the entry before a separator skips it.
    box.setCurrentIndex(5);
    QTest::keyClick(&box, Qt::Key_Down);
    EXPECT_EQ(box.currentIndex(), 7);
    QTest::keyClick(&box, Qt::Key_Up);
    EXPECT_EQ(box.currentIndex(), 5);
    // The last entry is UTF-16 big endian.
    box.setCurrentIndex(box.count() - 1);
    EXPECT_EQ(f.view.TextEncoding(), vEncUnicodeBE);
    EXPECT_EQ(f.view.FileUnicodeFormat(), vbUnicodeFmtBE);
}

TEST(BinHex, ZoomSteps)
{
    HexFixture f(64);
    EXPECT_FALSE(f.view.IncreaseFontSize(true));  // only with CanZoom
    f.view.CanZoom = true;
    QFont font = f.view.font();
    font.setPointSize(10);
    f.view.setFont(font);
    const int32_t before = f.view.FontHeight();
    ASSERT_TRUE(f.view.IncreaseFontSize(true));
    EXPECT_GT(f.view.FontHeight(), before);
    ASSERT_TRUE(f.view.IncreaseFontSize(false));
    EXPECT_EQ(f.view.FontHeight(), before);
}

}  // namespace
