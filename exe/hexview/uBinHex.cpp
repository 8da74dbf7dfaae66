/*
 * Shows data from the OnReadBuffer callback as offsets, hex digits and text, reading it through a
 * buffer of three sections instead of holding it whole. Opening a source sizes the buffer and
 * reads its start. Moving the view puts FViewPos at the start of a row, refills the buffer when
 * needed and asks for a repaint. Painting records in FStrings where each character was drawn, and
 * the mouse code turns points into byte positions from that record, so it works on the page last
 * painted. The selection is a byte range of the source, which copying reads anew.
 */
#include "exe/hexview/uBinHex.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QImage>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {
// Also sizes the buffer: AllocBuffer gives each section this many rows, so PageLines and DrawPage
// must stay within it.
constexpr int32_t kMaxPageLines = 200;
// Upper limit of the vertical scroll bar's range. Larger sources are scaled to it, so one step may
// stand for many rows.
constexpr int32_t kScrollScale = 32767;

// Pads with zeros but does not cut: 10 with 2 digits gives "0A", while a value that needs more
// digits keeps them all.
QString HexText(int64_t value, int32_t digits)
{
    return QString::number(static_cast<qulonglong>(value), 16).toUpper().rightJustified(digits, QLatin1Char('0'));
}

// "1,234 (0x4D2)": the value with the locale's separators and in hexadecimal.
QString NumberText(int64_t value)
{
    return QLocale().toString(static_cast<qlonglong>(value)) + QStringLiteral(" (0x") +
           QString::number(static_cast<qulonglong>(value), 16).toUpper() + QLatin1Char(')');
}

QString FormatOne(const QString& format, const QString& value)
{
    QString text = format;
    // Just the first "%s" is replaced; a caption without one comes back as it is, without the
    // value.
    const int at = text.indexOf(QStringLiteral("%s"));
    if (at >= 0) text.replace(at, 2, value);
    return text;
}
}  // namespace

// Computes a * b / c, cut toward zero. The product needs 128 bits: an offset of 2^50 times 32767
// is about 2^65, beyond int64_t. A zero divisor gives 0, and a result out of range is held at the
// nearest limit.
int64_t MulDiv64(int64_t a, int64_t b, int64_t c)
{
    if (c == 0) return 0;
    const __int128 r = static_cast<__int128>(a) * b / c;
    if (r > INT64_MAX) return INT64_MAX;
    if (r < INT64_MIN) return INT64_MIN;
    return static_cast<int64_t>(r);
}

TATBinHex::TATBinHex(QWidget* parent) : QAbstractScrollArea(parent)
{
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::Monospace);
    font.setFixedPitch(true);
    font.setPointSize(10);
    // QFontInfo tells about the font really found, which may differ from the one asked for. The
    // hex columns are laid out in units of one digit's width, so a proportional substitute would
    // not line up.
    if (!QFontInfo(font).fixedPitch()) font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    setFont(font);
    ColorSelectedText = palette().color(QPalette::HighlightedText);
    ColorSelectedTextBack = palette().color(QPalette::Highlight);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setCursor(Qt::IBeamCursor);
    // Qt no longer clears the viewport before painting, so paintEvent has to cover every pixel; it
    // does so with an image of the viewport's full size.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    // Qt sends actionTriggered after moving the slider but before changing the bar's value, so the
    // handler moves the view first and Redraw then sets the bar from it.
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this](int action) { VerticalAction(action); });
    connect(horizontalScrollBar(), &QAbstractSlider::actionTriggered, this, [this](int) {
        SetHViewPos(horizontalScrollBar()->sliderPosition());
    });
    OnCopyError = [this](const QString& text) { QMessageBox::warning(this, QStringLiteral("Viewer"), text); };
    // Ticks while middle-button scrolling is on; FTimerAutoScroll ticks while a selection is
    // dragged outside the viewport. Both keep the view moving when the mouse rests and sends no
    // events.
    FTimerNiceScroll.setInterval(100);
    connect(&FTimerNiceScroll, &QTimer::timeout, this, [this] { NiceScroll(); });
    FTimerAutoScroll.setInterval(50);
    connect(&FTimerAutoScroll, &QTimer::timeout, this, [this] { AutoScroll(); });
    MeasureFont();
    InitData();
}

TATBinHex::~TATBinHex() = default;

// ---- Source ------------------------------------------------------------------

void TATBinHex::InitData()
{
    // Resets what belongs to one source. The encoding, the selection and the horizontal position
    // are left alone, so they outlast the reopening done by SetTextEncoding.
    FFileSize = 0;
    FFileOK = true;
    // Unknown makes the next ReadBuffer look for the byte order again.
    FFileUnicodeFmt = vbUnicodeFmtUnknown;
    FSourceAssigned = false;
    FBuffer.clear();
    FBufferMaxOffset = 0;
    FBufferAllocSize = 0;
    FBufferPos = 0;
    FViewPos = 0;
    FViewAtEnd = false;
    FMouseDown = false;
    FMouseStart = -1;
}

void TATBinHex::CloseSource()
{
    FBuffer.clear();
    // clear() alone keeps the memory allocated; this asks for it to be given back.
    FBuffer.shrink_to_fit();
    InitData();
}

// Bytes per character, which is the step of the text column and a factor of the buffer's size. A
// change of it needs a new buffer, see SetTextEncoding.
int32_t TATBinHex::CharSize() const { return IsUnicodeEncoding(FEncoding) ? 2 : 1; }

void TATBinHex::AllocBuffer()
{
    FMaxLength = 300;
    // One section is a full page of the longest rows: 1 * 300 * 200 = 60,000 bytes, so 180,000 for
    // all three, or twice that with two-byte characters.
    FBufferMaxOffset = CharSize() * FMaxLength * kMaxPageLines;
    FBufferAllocSize = 3 * FBufferMaxOffset;
    FBuffer.assign(size_t(FBufferAllocSize), 0);
}

bool TATBinHex::OpenBuf(int64_t size, bool redraw)
{
    CloseSource();
    // Without a callback the source stays closed, and the result is still true.
    if (!OnReadBuffer) return true;
    // The size and FSourceAssigned must be set before the read below: ReadBuffer returns at once
    // for an unassigned source, and ReadSource clips to FFileSize.
    FFileSize = std::max<int64_t>(size, 0);
    FSourceAssigned = true;
    // Small data never shows sectors.
    if (FFileSize < 700) FLinesPerSector = 0;
    AllocBuffer();
    // -1 lies before the buffer's start at 0, so the test for data already loaded fails and the
    // read from offset 0 is forced.
    ReadBuffer(-1);
    InitHexOffsetLen();
    if (redraw) Redraw();
    return true;
}

bool TATBinHex::Close(bool redraw)
{
    CloseSource();
    SetBytesPerSector(0);
    if (redraw) Redraw();
    return true;
}

bool TATBinHex::ReadSource(uint8_t* buffer, int64_t count, uint32_t& bytesRead, int64_t position) const
{
    bytesRead = 0;
    if (!buffer || count < 0) return false;
    // Clears the whole range asked for, so bytes past the end of the data read as zeros and not as
    // remains of an earlier window.
    std::memset(buffer, 0, size_t(count));
    if (!OnReadBuffer) return false;
    // Never past the data's end.
    count = std::max<int64_t>(0, std::min(FFileSize - position, count));
    // With 100 bytes of data, a request for 16 at position 90 asks the callback for 10. At or past
    // the end it is still called, with a count of 0.
    return OnReadBuffer(buffer, int32_t(std::min<int64_t>(count, INT32_MAX)), bytesRead, position);
}

void TATBinHex::ReadBuffer(int64_t pos)
{
    if (!FSourceAssigned || FBuffer.empty()) return;
    // A position in the first two sections needs no read, since a full section still follows it
    // and a page starting there fits.
    if (pos >= FBufferPos && pos < FBufferPos + 2 * int64_t(FBufferMaxOffset)) return;
    // Puts one section before the position, so scrolling back a little needs no read either. With
    // sections of 60,000 bytes, position 100,000 loads from 40,000, and the next read comes below
    // 40,000 or from 160,000 on.
    FBufferPos = std::max<int64_t>(pos - FBufferMaxOffset, 0);
    uint32_t read = 0;
    // Tells whether the last window could be read; DrawPage shows the error text instead of rows
    // when it is false.
    FFileOK = ReadSource(FBuffer.data(), FBufferAllocSize, read, FBufferPos);
    DetectUnicodeFormat();
}

void TATBinHex::DetectUnicodeFormat()
{
    // Runs once for a source: a format already found, or set by the user, is kept when the window
    // moves.
    if (FFileUnicodeFmt != vbUnicodeFmtUnknown) return;
    // Little endian is the default, also for data too short to hold a mark; just the bytes FE FF
    // at offset 0 change it. They are read separately because the window may start elsewhere.
    FFileUnicodeFmt = vbUnicodeFmtLE;
    if (!FSourceAssigned || FFileSize <= 1) return;
    uint8_t bom[2] = {0, 0};
    uint32_t read = 0;
    if (ReadSource(bom, 2, read, 0) && read == 2 && bom[0] == 0xFE && bom[1] == 0xFF) FFileUnicodeFmt = vbUnicodeFmtBE;
}

void TATBinHex::InitHexOffsetLen()
{
    // Data shorter than one character has no rows, and DrawPage stops on the same test.
    if (FFileSize < CharSize()) {
        FHexOffsetLen = 0;
        return;
    }
    // Hex digits of the largest offset, at least 8 and even.
    int32_t digits = 0;
    // Each shift by 4 bits drops one hex digit. A size of 5 GiB, 0x140000000, has 9 digits, and
    // the column gets 10.
    for (uint64_t v = uint64_t(FFileSize); v; v >>= 4) ++digits;
    if (digits < 1) digits = 1;
    digits = std::max(digits, 8);
    if (digits % 2) ++digits;
    FHexOffsetLen = digits;
}

void TATBinHex::MeasureFont()
{
    const QFontMetrics m(font());
    // The lower limit of 1 keeps both measures usable as divisors. IncreaseFontSize adds the same
    // 3 pixels when it compares heights, so the two must change together.
    FFontHeight = std::max(1, m.height() + 3);
    FFontWidthDigits = std::max(1, m.horizontalAdvance(QLatin1Char('0')));
}

// ---- Sector model and navigation ----------------------------------------------

void TATBinHex::SetBytesPerSector(int32_t value)
{
    FBytesPerSector = value;
    // Sectors are shown only when they fill whole rows: 512 bytes at 16 a row give 32 lines, while
    // 500 give 0, which turns off sector lines and sector hints.
    FLinesPerSector = value > 0 && FTextWidthHex > 0 && value % FTextWidthHex == 0 ? value / FTextWidthHex : 0;
}

int64_t TATBinHex::TopLine() const { return FTextWidthHex > 0 ? FViewPos / FTextWidthHex : 0; }

// Counts the rows that fit completely, less 2 pixels of height: 402 pixels at 20 a row give 20.
// The upper limit keeps a page within one buffer section.
int32_t TATBinHex::PageLines() const
{
    if (FFontHeight <= 0) return 0;
    return std::clamp((viewport()->height() - 2) / FFontHeight, 0, kMaxPageLines);
}

int64_t TATBinHex::LastPos() const
{
    // Comes to the last byte for both character sizes: with 10 bytes, 10 - 1 = 9, or 10 - 2 + 1 =
    // 9. Empty data also gives 0, so the result does not tell whether there is a byte at all.
    int64_t last = FFileSize - CharSize();
    if (IsUnicodeEncoding(FEncoding)) ++last;
    return std::max<int64_t>(last, 0);
}

void TATBinHex::SetViewPos(int64_t pos, bool redraw)
{
    // A negative position is ignored, not moved to 0, and an unchanged one causes neither a redraw
    // nor OnScroll. Callers that may go below 0 limit the value first.
    if (pos == FViewPos || pos < 0 || FTextWidthHex <= 0) return;
    pos = std::min(pos, LastPos());
    // Keeps FViewPos at the start of a row, which the line arithmetic elsewhere relies on: 37 at
    // 16 bytes a row becomes 32.
    FViewPos = pos - pos % FTextWidthHex;
    ReadBuffer(FViewPos);
    if (redraw) Redraw();
    if (OnScroll) OnScroll();
}

// Goes to a byte, or moves by a number of bytes when absolute is false. Unlike SetViewPos it stops
// where the last page is full, and it redraws and calls OnScroll even when the position stays the
// same.
void TATBinHex::GoToByte(int64_t aByte, bool redraw, bool absolute)
{
    const int64_t n = FTextWidthHex;
    if (n <= 0) return;
    int64_t position = absolute ? aByte : FViewPos + aByte;
    const int64_t lines = FFileSize / n + (FFileSize % n ? 1 : 0);
    // With 1000 bytes at 16 a row there are 63 lines; a page of 20 gives (63 - 20) * 16 = 688.
    const int64_t highest = (lines - PageLines()) * n;
    position = std::min(position, highest);
    // Must follow the upper limit, which is negative when the data is shorter than a page.
    position = std::max<int64_t>(position, 0);
    position -= position % n;
    FViewPos = position;
    ReadBuffer(position);
    if (redraw) Redraw();
    if (OnScroll) OnScroll();
}

void TATBinHex::GoToLine(int64_t aLine, bool redraw, bool absolute)
{
    aLine = std::max<int64_t>(aLine, 0);
    // Keeps the product below from overflowing. The divisor is at least 1, so a row width of 0
    // does no harm here.
    if (aLine > INT64_MAX / std::max(FTextWidthHex, 1)) aLine = INT64_MAX / std::max(FTextWidthHex, 1);
    GoToByte(aLine * FTextWidthHex, redraw, absolute);
}

void TATBinHex::GoToSector(int64_t aSector, bool redraw, bool absolute)
{
    aSector = std::max<int64_t>(aSector, 0);
    const int64_t lps = FLinesPerSector;
    if (lps > 0 && aSector > INT64_MAX / lps / std::max(FTextWidthHex, 1)) aSector = INT64_MAX / lps / std::max(FTextWidthHex, 1);
    GoToLine(aSector * lps, redraw, absolute);
}

bool TATBinHex::GetCurrentSector(int32_t y, int64_t& sector) const
{
    if (FLinesPerSector <= 0 || FTextWidthHex <= 0 || FFontHeight <= 0) return false;
    const int64_t line = FViewPos / FTextWidthHex + y / FFontHeight;
    sector = line / FLinesPerSector;
    // False for a row below the data; sector has been set even then.
    return line * FTextWidthHex <= LastPos();
}

int32_t TATBinHex::HexDigitX(int32_t j) const
{
    const int32_t w = FFontWidthDigits, l = FHexOffsetLen;
    // Two blanks follow the offset, each byte takes two digits and a blank, and one more blank
    // parts the halves of a row. With 8 offset digits and 16 bytes, byte 0 starts 10 widths after
    // the margin, byte 7 at 31 and byte 8 at 35. Horizontal scrolling is not included; callers
    // subtract FHViewPos.
    return Margin() + (l + 2) * w + 3 * j * w + (j >= FTextWidthHex / 2 ? w : 0);
}

// With 8 offset digits and 16 bytes a row, the last hex digits end 58 widths after the margin, the
// separator stands at 59, the text starts at 60 and the sector line ends at 76. These must stay in
// step with HexDigitX.
int32_t TATBinHex::SeparatorX() const { return Margin() + (FHexOffsetLen + 3 * FTextWidthHex + 3) * FFontWidthDigits; }
int32_t TATBinHex::TextColumnX() const { return Margin() + (FHexOffsetLen + 3 * FTextWidthHex + 4) * FFontWidthDigits; }
int32_t TATBinHex::SectorLineEndX() const { return Margin() + (FHexOffsetLen + 4 * FTextWidthHex + 4) * FFontWidthDigits; }

bool TATBinHex::GetByteFromStart(int32_t x, int32_t y, int64_t& byte) const
{
    byte = 0;
    const int32_t w = FFontWidthDigits, n = FTextWidthHex;
    if (w <= 0 || n <= 0 || FFontHeight <= 0) return false;
    // Half a width left of the first digit, so each byte's area reaches half a blank to either
    // side of its digits.
    const int32_t a = Margin() + int32_t(std::trunc((FHexOffsetLen + 1.5) * w)) - FHViewPos;
    const int32_t r = SeparatorX() - FHViewPos;
    int32_t column;
    // Points left of the hex digits count as the first column and points beyond the separator as
    // the last, so a height inside the page still gives a byte.
    if (x < a) {
        column = 0;
    } else if (x > r) {
        column = n - 1;
    } else {
        const int32_t d = (x - a) / (3 * w);
        // The second half is shifted by the blank in the middle. With w = 10 and n = 16, 245
        // pixels from a give d = 8, then (245 - 10) / 30 = 7, so the gap falls to the column
        // before it.
        column = d < n / 2 ? d : std::min((x - a - w) / (3 * w), n - 1);
    }
    byte = (FViewPos / n + y / FFontHeight) * n + column;
    return byte <= LastPos();
}

bool TATBinHex::GetByteInSector(int32_t x, int32_t y, int64_t& byte) const
{
    const bool ok = GetByteFromStart(x, y, byte);
    // Reduces the offset to one within the sector: byte 1540 in sectors of 512 is 4. Without
    // sectors it remains the offset from the start.
    if (FLinesPerSector > 0) byte %= int64_t(FLinesPerSector) * FTextWidthHex;
    return ok;
}

QString TATBinHex::HintText(int32_t x, int32_t y) const
{
    int64_t sector = 0;
    QString sectorLine;
    if (GetCurrentSector(y, sector) && !lngSector.isEmpty()) sectorLine = FormatOne(lngSector, NumberText(sector));
    const int32_t b1 = Margin() + (FHexOffsetLen + 1) * FFontWidthDigits - FHViewPos;
    const int32_t b2 = SeparatorX() - FHViewPos;
    // Over the offset column there is just the sector to tell, and right of the separator nothing.
    // An empty caption turns off the line it belongs to.
    if (x < b1) return sectorLine;
    if (x > b2) return QString();
    int64_t inSector = 0;
    if (!GetByteInSector(x, y, inSector) || lngByte.isEmpty()) return QString();
    const QString byteLine = FormatOne(lngByte, NumberText(inSector));
    // Without a sector line the offset shown is already counted from the start, so the third line
    // would repeat it.
    if (sectorLine.isEmpty()) return byteLine;
    const QString separator = QStringLiteral("\n");
    int64_t fromStart = 0;
    if (GetByteFromStart(x, y, fromStart) && !lngFromStart.isEmpty())
        return byteLine + separator + sectorLine + separator + FormatOne(lngFromStart, NumberText(fromStart));
    return byteLine + separator + sectorLine;
}

int64_t TATBinHex::PosLastPage() const
{
    const int64_t n = FTextWidthHex;
    if (n <= 0 || FFileSize <= 0) return 0;
    // Start of the row holding the last byte. For 1000 bytes at 16 a row it is 992, and a page of
    // 20 lines then begins at 992 - 19 * 16 = 688.
    const int64_t lastLine = (FFileSize - 1) / n * n;
    return std::max<int64_t>(lastLine - int64_t(std::max(PageLines() - 1, 0)) * n, 0);
}

void TATBinHex::ScrollLines(int64_t lines)
{
    const int64_t n = FTextWidthHex;
    if (lines < 0) {
        SetViewPos(std::max<int64_t>(FViewPos + lines * n, 0), true);
    } else if (lines > 0 && FViewPos < PosLastPage()) {
        SetViewPos(std::min(FViewPos + lines * n, PosLastPage()), true);
    }
}

void TATBinHex::ScrollTo(int64_t pos, int32_t indentVert)
{
    const int64_t n = FTextWidthHex;
    if (n <= 0) return;
    const int64_t line = std::max<int64_t>(pos / n - indentVert, 0);
    SetViewPos(std::min(line * n, PosLastPage()), true);
}

// ---- Drawing -------------------------------------------------------------------

uint8_t TATBinHex::ByteAt(int64_t pos) const
{
    const int64_t i = pos - FBufferPos;
    // Positions outside the window read as 0, so callers need no check of their own.
    return i >= 0 && i < int64_t(FBuffer.size()) ? FBuffer[size_t(i)] : 0;
}

QString TATBinHex::CharOf(int64_t pos) const
{
    uint32_t code;
    bool converted = true;
    if (IsUnicodeEncoding(FEncoding)) {
        const uint8_t a = ByteAt(pos), b = ByteAt(pos + 1);
        // The byte order comes from FFileUnicodeFmt and not from the encoding: 41 00 is 0x0041 in
        // little endian and 0x4100 in big endian.
        code = FFileUnicodeFmt == vbUnicodeFmtBE ? (uint32_t(a) << 8 | b) : (uint32_t(b) << 8 | a);
    } else {
        const uint8_t byte = ByteAt(pos);
        code = byte;
        // An ANSI byte stays undecoded until after the test for control codes, which therefore
        // sees the raw byte. For the other single-byte encodings that test sees the decoded
        // character.
        if (FEncoding != vEncANSI) {
            const int32_t c = SingleByteTable(FEncoding)[byte];
            converted = c >= 0;
            code = c >= 0 ? uint32_t(c) : '?';
        }
    }
    if (code == 9 || code == 0x1E || code == 0x1F || code == 0x98 || code < 0x20) return QStringLiteral(".");
    if (converted && FEncoding == vEncANSI) {
        // The ANSI code page decodes the byte for drawing.
        const int32_t c = SingleByteTable(vEncANSI)[code & 0xFF];
        code = c >= 0 ? uint32_t(c) : '?';
    }
    // One UTF-16 unit is drawn at a time, and half of a surrogate pair is no character by itself.
    if (code >= 0xD800 && code <= 0xDFFF) return QStringLiteral(".");
    const QString s = QString(QChar(char16_t(code)));
    // Every path returns exactly one QChar, so the entries of CharRight match the characters of
    // the row one to one.
    return s.at(0).isPrint() ? s : QStringLiteral(".");
}

void TATBinHex::Redraw()
{
    // Painting comes later, so the horizontal range set here uses the widest line of the page
    // painted before.
    UpdateScrollBars();
    viewport()->update();
}

void TATBinHex::paintEvent(QPaintEvent*)
{
    // The page is drawn off screen and copied in one piece.
    QImage image(viewport()->size(), QImage::Format_RGB32);
    {
        // The inner block ends the painter before the image is mirrored and replaced.
        QPainter p(&image);
        DrawPage(p);
    }
    // Flips the finished page, so the drawing code knows one direction only. Mirror turns mouse
    // points back in the same way.
    if (RightToLeft) image = image.mirrored(true, false);
    QPainter screen(viewport());
    screen.drawImage(0, 0, image);
    // Drawn after the flip, because FMouseNiceScrollPos is kept in plain viewport coordinates.
    if (FMouseNiceScroll) {
        // The mark of middle-button scrolling, centred on the point pressed.
        screen.setRenderHint(QPainter::Antialiasing);
        screen.setPen(QPen(TextColorLines, 1));
        screen.setBrush(palette().color(QPalette::Base));
        screen.drawEllipse(FMouseNiceScrollPos, 12, 12);
        screen.setBrush(TextColorLines);
        screen.drawEllipse(FMouseNiceScrollPos, 2, 2);
    }
}

void TATBinHex::DrawPage(QPainter& p)
{
    const QRect page(QPoint(0, 0), viewport()->size());
    p.fillRect(page, palette().color(QPalette::Base));
    // Built anew by each paint. It stays empty when there is nothing to draw, and PosFromPoint
    // then answers -1.
    FStrings.clear();
    FWidestLine = 0;
    if (!FSourceAssigned || FFileSize < CharSize()) return;
    if (FViewPos < FBufferPos || FViewPos > FBufferPos + 2 * int64_t(FBufferMaxOffset)) ReadBuffer(FViewPos);

    const bool enabled = isEnabled();
    const QColor grey = palette().color(QPalette::Disabled, QPalette::Text);
    const QColor fontColor = enabled ? palette().color(QPalette::Text) : grey;
    const QColor hex1 = enabled ? TextColorHex : grey, hex2 = enabled ? TextColorHex2 : grey;
    const QColor lines = enabled ? TextColorLines : grey;
    const int32_t w = FFontWidthDigits, l = FHexOffsetLen, n = FTextWidthHex, m = Margin(), fh = FFontHeight;
    const int32_t hx = FHViewPos;
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics metrics(font());
    const int32_t ascent = metrics.ascent() + 1;
    const int32_t pageLines = PageLines();
    const int64_t topLine = FViewPos / n;

    if (FFileOK) {
        // One row more than fits, so that a row cut off by the lower edge is painted too, up to
        // the limit the buffer is made for.
        const int32_t count = std::min(pageLines + 1, kMaxPageLines);
        for (int32_t i = 0; i < count; ++i) {
            const int64_t o = FViewPos + int64_t(i) * n;
            if (o >= FFileSize) break;
            const int32_t y = i * fh;
            p.fillRect(QRect(0, y, (l + 1) * w, fh), TextColorBackOffset);
            p.setFont(font());
            p.setPen(fontColor);
            p.drawText(m - hx, y + ascent, HexText(o, l));
            p.fillRect(QRect(m + (l + 1) * w - hx, y, w * (3 * n + 2), fh), TextColorHexBack);
            p.setFont(bold);
            for (int32_t j = 0; j < n; ++j) {
                const int64_t at = o + j;
                if (at >= FFileSize) break;
                const int32_t x = HexDigitX(j) - hx;
                const bool selected = FSelLength > 0 && at >= FSelStart && at < FSelStart + FSelLength;
                if (selected) {
                    const int32_t half = std::max(n / 2, 1);
                    // The highlight takes half a blank on each side, so neighbours join: with w =
                    // 10 a byte covers x - 5 to x + 25, where the next one begins. At the ends of
                    // each half of the row it stops at the digits.
                    const int32_t left = j % half == 0 ? x : x - w / 2;
                    const int32_t right = (j + 1) % half == 0 ? x + 2 * w : x + (5 * w) / 2;
                    p.fillRect(QRect(left, y, right - left, fh), ColorSelectedTextBack);
                    p.setPen(ColorSelectedText);
                } else {
                    // Colours change every two bytes: 0 and 1 use the first, 2 and 3 the second.
                    p.setPen(j % 4 < 2 ? hex1 : hex2);
                }
                p.drawText(x, y + ascent, HexText(ByteAt(at), 2));
            }
            // Text column.
            p.setFont(font());
            TLinePlace place;
            place.Pos = o;
            place.Y = y;
            place.TextX = TextColumnX() - hx;
            int32_t x = place.TextX;
            const int32_t step = CharSize();
            for (int32_t j = 0; j < n; j += step) {
                const int64_t at = o + j;
                // A last odd byte of two-byte text appears among the hex digits but not as a
                // character.
                if (at + step > FFileSize) break;
                const QString c = CharOf(at);
                // Characters advance by their own width, which may differ from a digit's; for that
                // reason their right edges are stored for the mouse.
                const int32_t cw = metrics.horizontalAdvance(c);
                const bool selected = FSelLength > 0 && at >= FSelStart && at < FSelStart + FSelLength;
                p.fillRect(QRect(x, y, cw, fh), selected ? ColorSelectedTextBack : TextColorHexBack);
                p.setPen(selected ? ColorSelectedText : fontColor);
                p.drawText(x, y + ascent, c);
                x += cw;
                place.CharRight.push_back(x);
            }
            // Adding hx takes out the horizontal scrolling, which leaves the width of the content
            // itself.
            FWidestLine = std::max(FWidestLine, x + hx);
            FStrings.push_back(std::move(place));
            p.setPen(QPen(lines, 1));
            p.drawLine(SeparatorX() - hx, y, SeparatorX() - hx, y + fh - 1);
            if (FLinesPerSector > 0 && (topLine + i + 1) % FLinesPerSector == 0)
                p.drawLine(0, y + fh - 1, SectorLineEndX(), y + fh - 1);
        }
    }
    // With 1000 bytes and 20 rows of 16 the limit is 680, so a view at 688 is at the end and one
    // at 672 is not. resizeEvent and the slider use this to stay there.
    FViewAtEnd = FViewPos >= FFileSize - int64_t(pageLines) * n;
    if (!FFileOK) {
        const QString text = QStringLiteral("Read error at offset %1").arg(HexText(FViewPos, l));
        p.setFont(font());
        p.setPen(TextColorError);
        // In a narrow viewport the text starts at the margin instead of left of it.
        const int32_t x = std::max((page.width() - metrics.horizontalAdvance(text)) / 2, m);
        const int32_t y = std::max((page.height() - fh) / 2, 0);
        p.drawText(x, y + ascent, text);
    }
}

void TATBinHex::UpdateScrollBars()
{
    const TScrollState v = VerticalScroll();
    QScrollBar* bar = verticalScrollBar();
    // Silences the signals these setters would send; the bar follows the view here and must not
    // drive it.
    const QSignalBlocker block(bar);
    // Max is the last position of the scale and Page the part in view, so the slider's top
    // position is lower by the page: Max 100 and Page 20 give 0 to 81.
    bar->setRange(0, std::max(v.Max - v.Page + 1, 0));
    bar->setPageStep(std::max(v.Page, 1));
    bar->setValue(v.Pos);
    bar->setEnabled(v.Page <= v.Max && v.Max > 0);
    QScrollBar* h = horizontalScrollBar();
    const QSignalBlocker blockH(h);
    // Before the first paint no width is known, so one digit's width per byte is assumed. Counting
    // in FHViewPos keeps the range wide enough for the current position.
    const int32_t width = std::max<int32_t>(FWidestLine > 0 ? FWidestLine : TextColumnX() + FTextWidthHex * FFontWidthDigits,
                                            viewport()->width() + FHViewPos);
    h->setRange(0, std::max(width - viewport()->width(), 0));
    h->setPageStep(viewport()->width() + 1);
    h->setValue(FHViewPos);
}

TATBinHex::TScrollState TATBinHex::VerticalScroll() const
{
    TScrollState s;
    const int64_t lw = FTextWidthHex;
    if (!FFileOK || FFileSize <= 0 || lw <= 0) return s;
    // One step per row up to the limit. With 1,600,000 bytes at 16 a row there are 100,000 rows
    // but 32767 steps; a view at 800,000 gives position 16383, and 20 rows give a page of 6.
    const int64_t max = std::clamp<int64_t>(FFileSize / lw, 4, kScrollScale);
    s.Max = int32_t(max);
    s.Pos = int32_t(std::min(MulDiv64(FViewPos, max, FFileSize), max));
    int64_t pageSize = MulDiv64(int64_t(PageLines()) * lw, max, FFileSize);
    pageSize = std::max<int64_t>(pageSize, 1);
    // A page that covers all the data is made larger than the range, which makes UpdateScrollBars
    // disable the bar.
    if (pageSize >= max) pageSize = max + 1;
    s.Page = int32_t(std::min<int64_t>(pageSize, kScrollScale));
    return s;
}

void TATBinHex::VerticalAction(int action)
{
    switch (action) {
        case QAbstractSlider::SliderSingleStepAdd: ScrollLines(1); break;
        case QAbstractSlider::SliderSingleStepSub: ScrollLines(-1); break;
        // At least one line, so paging still moves when no full row fits.
        case QAbstractSlider::SliderPageStepAdd: ScrollLines(std::max(PageLines(), 1)); break;
        case QAbstractSlider::SliderPageStepSub: ScrollLines(-std::max(PageLines(), 1)); break;
        case QAbstractSlider::SliderToMinimum: SetViewPos(0, true); break;
        case QAbstractSlider::SliderToMaximum: SetViewPos(PosLastPage(), true); break;
        case QAbstractSlider::SliderMove: {
            const int64_t p = verticalScrollBar()->sliderPosition();
            const int64_t scale = std::clamp<int64_t>(FFileSize / std::max(FTextWidthHex, 1), 1, kScrollScale);
            // The reverse of the scaling in VerticalScroll: step 16383 of 32767 in 1,600,000 bytes
            // gives 799,975, which SetViewPos rounds down to the row at 799,968.
            const int64_t target = std::min(MulDiv64(FFileSize, p, scale), PosLastPage());
            // At the end of the data, a slider position that scales to a higher offset is ignored,
            // so the last page stays put.
            if (!(FViewAtEnd && target > FViewPos)) SetViewPos(target, true);
            break;
        }
        default: break;
    }
    // Sets the bar from FViewPos in place of the position Qt gave the slider, also when the view
    // did not move.
    Redraw();
}

void TATBinHex::SetHViewPos(int32_t pos)
{
    const int32_t widest = std::max(FWidestLine, 0);
    // Any value may be passed, as the End key does with INT32_MAX. The limit rests on the last
    // painted page and is 0 before the first paint.
    FHViewPos = std::clamp(pos, 0, std::max(widest - viewport()->width(), 0));
    Redraw();
    if (OnScroll) OnScroll();
}

void TATBinHex::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // FViewAtEnd still describes the page painted before the resize. If that was the end, the view
    // is moved so that the last page fills the new height.
    if (FViewAtEnd && FSourceAssigned) SetViewPos(PosLastPage(), false);
    Redraw();
}

void TATBinHex::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // Row height and digit width must be renewed before the redraw, since all columns are
        // computed from them.
        MeasureFont();
        Redraw();
    } else if (event->type() == QEvent::EnabledChange) {
        Redraw();
    }
}

// ---- Selection, mouse and keys ---------------------------------------------------

void TATBinHex::SetSelection(int64_t start, int64_t length, bool scroll, bool fireEvent, bool redraw)
{
    // A bad start or a negative length leaves the old selection as it was.
    if (start < 0 || start > LastPos() || length < 0) return;
    const bool changed = start != FSelStart || length != FSelLength;
    if (changed) {
        FSelStart = start;
        // Cuts the range at the end of the data: with 100 single-byte characters, start 90 and
        // length 50 give 99 + 1 - 90 = 10.
        FSelLength = std::min(length, LastPos() + CharSize() - start);
    }
    if (scroll) ScrollTo(start, TextSearchIndentVert);
    if (redraw) Redraw();
    if (changed && OnSelectionChange) OnSelectionChange();
}

void TATBinHex::SelectAll() { SetSelection(0, FFileSize, false, true, true); }

void TATBinHex::SelectNone(bool fireEvent)
{
    const bool changed = FSelLength != 0 || FSelStart != 0;
    FSelStart = 0;
    FSelLength = 0;
    Redraw();
    if (changed && fireEvent && OnSelectionChange) OnSelectionChange();
}

QPoint TATBinHex::Mirror(QPoint p) const { return RightToLeft ? QPoint(viewport()->width() - p.x(), p.y()) : p; }

// Gives the boundary between characters nearest to a point, as a caret would have it, so the
// result may lie just past the last byte. Expects a point already passed through Mirror.
int64_t TATBinHex::PosFromPoint(QPoint point) const
{
    if (FStrings.empty()) return -1;
    const int32_t step = CharSize();
    if (point.y() < 0) return FStrings.front().Pos;
    const TLinePlace* line = nullptr;
    for (const TLinePlace& place : FStrings)
        if (point.y() >= place.Y && point.y() < place.Y + FFontHeight) line = &place;
    // Below the painted rows the end of the last one counts, just as the start of the first counts
    // above them.
    if (!line) {
        const TLinePlace& last = FStrings.back();
        return last.Pos + int64_t(last.CharRight.size()) * step;
    }
    // This includes points over the offsets and hex digits: they give the first byte of the row.
    if (point.x() < line->TextX) return line->Pos;
    int32_t left = line->TextX;
    for (size_t i = 0; i < line->CharRight.size(); ++i) {
        const int32_t middle = (left + line->CharRight[i]) / 2;
        // The left half of a character gives its own position and the right half the next: between
        // 100 and 110, x = 104 is before it and x = 105 after it.
        if (middle > point.x()) return line->Pos + int64_t(i) * step;
        left = line->CharRight[i];
    }
    return line->Pos + int64_t(line->CharRight.size()) * step;
}

void TATBinHex::EndNiceScroll()
{
    // Key presses, mouse presses and loss of focus all call this, so it must do nothing when the
    // mode is off.
    if (!FMouseNiceScroll) return;
    FMouseNiceScroll = false;
    FTimerNiceScroll.stop();
    viewport()->setMouseTracking(false);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->update();
}

void TATBinHex::NiceScroll()
{
    const int dx = FMouseLast.x() - FMouseNiceScrollPos.x(), dy = FMouseLast.y() - FMouseNiceScrollPos.y();
    // Within 16 pixels of the point pressed nothing scrolls, so the mouse can rest there.
    if (std::max(std::abs(dx), std::abs(dy)) <= 16) {
        viewport()->setCursor(Qt::SizeAllCursor);
        return;
    }
    if (std::abs(dy) >= std::abs(dx)) {
        viewport()->setCursor(Qt::SizeVerCursor);
        // Speed grows with distance: 50 pixels away give 50 / 16 = 3 lines per tick. Sideways the
        // same distance gives 3 * 8 = 24 pixels.
        ScrollLines(dy / 16);
    } else {
        viewport()->setCursor(Qt::SizeHorCursor);
        SetHViewPos(FHViewPos + dx / 16 * 8);
    }
}

void TATBinHex::focusOutEvent(QFocusEvent* event)
{
    EndNiceScroll();
    QAbstractScrollArea::focusOutEvent(event);
}

void TATBinHex::mousePressEvent(QMouseEvent* event)
{
    setFocus();
    // Any button ends the mode, and that press does nothing else.
    if (FMouseNiceScroll) {
        EndNiceScroll();
        return;
    }
    if (event->button() == Qt::MiddleButton) {
        FMouseNiceScroll = true;
        FMouseNiceScrollPos = FMouseLast = event->position().toPoint();
        // Without tracking, Qt reports moves only while a button is held, but this mode goes on
        // after the button is released.
        viewport()->setMouseTracking(true);
        viewport()->setCursor(Qt::SizeAllCursor);
        FTimerNiceScroll.start();
        viewport()->update();
        return;
    }
    if (event->button() != Qt::LeftButton) return;
    const int64_t pos = PosFromPoint(Mirror(event->position().toPoint()));
    if (pos < 0) return;
    // With Shift the earlier anchor stays and the range is stretched to the new point, to either
    // side: anchor 40 and position 25 select 15 bytes from 25.
    if ((event->modifiers() & Qt::ShiftModifier) && FMouseStart >= 0) {
        SetSelection(std::min(FMouseStart, pos), std::abs(pos - FMouseStart), false, false, true);
    } else {
        SelectNone(false);
        FMouseStart = pos;
    }
    FMouseDown = true;
}

void TATBinHex::mouseMoveEvent(QMouseEvent* event)
{
    if (FMouseNiceScroll) {
        // Just notes the point, unmirrored like the one pressed; the timer does the scrolling.
        FMouseLast = event->position().toPoint();
        return;
    }
    if (!FMouseDown || FMouseStart < 0) return;
    FMouseLast = Mirror(event->position().toPoint());
    const bool outside = FMouseLast.y() < 0 || FMouseLast.y() >= viewport()->height() || FMouseLast.x() < Margin() ||
                         FMouseLast.x() >= viewport()->width();
    if (outside) {
        // Starting an active timer again would begin its interval anew, and steady mouse moves
        // could then hold off every tick.
        if (!FTimerAutoScroll.isActive()) FTimerAutoScroll.start();
        return;
    }
    FTimerAutoScroll.stop();
    const int64_t pos = PosFromPoint(FMouseLast);
    if (pos < 0) return;
    SetSelection(std::min(FMouseStart, pos), std::abs(pos - FMouseStart), false, false, true);
}

void TATBinHex::AutoScroll()
{
    if (!FMouseDown || FMouseStart < 0) {
        FTimerAutoScroll.stop();
        return;
    }
    if (FMouseLast.y() < 0) ScrollLines(-1);
    else if (FMouseLast.y() >= viewport()->height()) ScrollLines(1);
    else if (FMouseLast.x() < Margin()) SetHViewPos(FHViewPos - 20);
    else SetHViewPos(FHViewPos + 20);
    // The selection reaches to the edge the mouse left by.
    repaint();
    // -1 and the viewport's height lie just outside, so PosFromPoint takes a point above the page
    // as the start of its first row.
    const QPoint edge(std::clamp(FMouseLast.x(), 0, viewport()->width() - 1), std::clamp(FMouseLast.y(), -1, viewport()->height()));
    const int64_t pos = PosFromPoint(edge);
    if (pos >= 0) SetSelection(std::min(FMouseStart, pos), std::abs(pos - FMouseStart), false, false, true);
}

void TATBinHex::mouseReleaseEvent(QMouseEvent*)
{
    FTimerAutoScroll.stop();
    if (!FMouseDown) return;
    FMouseDown = false;
    if (OnSelectionChange) OnSelectionChange();
}

void TATBinHex::mouseDoubleClickEvent(QMouseEvent* event)
{
    const int64_t pos = PosFromPoint(Mirror(event->position().toPoint()));
    if (pos < 0 || pos >= FFileSize) return;
    // Works on raw bytes in every encoding: digits, letters, the underscore 0x5F and all bytes
    // from 0x80 up belong to a word.
    auto isWord = [this](int64_t at) {
        const uint8_t c = ByteAt(at);
        return !(c < 0x30 || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x5E) || c == 0x60 || (c >= 0x7B && c <= 0x7F));
    };
    if (!isWord(pos)) return;
    // Grows the range from the byte clicked, by at most FMaxLength bytes each way; end is
    // exclusive.
    int64_t start = pos, end = pos + 1;
    while (start > 0 && pos - start < FMaxLength && isWord(start - 1)) --start;
    while (end < FFileSize && end - pos < FMaxLength && isWord(end)) ++end;
    SetSelection(start, end - start, false, true, true);
}

void TATBinHex::wheelEvent(QWheelEvent* event)
{
    // Only the direction counts: however large the delta, one event moves by the same amount.
    const int delta = event->angleDelta().y();
    if (delta == 0) return;
    if (event->modifiers() & Qt::ControlModifier) {
        IncreaseFontSize(delta > 0);
    } else if (event->modifiers() & Qt::ShiftModifier) {
        SetHViewPos(FHViewPos + (delta > 0 ? -200 : 200));
    } else {
        ScrollLines(delta > 0 ? -QApplication::wheelScrollLines() : QApplication::wheelScrollLines());
    }
    event->accept();
}

void TATBinHex::keyPressEvent(QKeyEvent* event)
{
    EndNiceScroll();
    // Drops other modifiers such as the keypad's, so arrow keys there work like the plain ones.
    const Qt::KeyboardModifiers mods = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    const int key = event->key();
    if (mods == Qt::NoModifier) {
        switch (key) {
            case Qt::Key_PageDown: ScrollLines(std::max(PageLines(), 1)); return;
            case Qt::Key_PageUp: ScrollLines(-std::max(PageLines(), 1)); return;
            case Qt::Key_Down: ScrollLines(1); return;
            case Qt::Key_Up: ScrollLines(-1); return;
            case Qt::Key_Home: SetHViewPos(0); return;
            case Qt::Key_End: SetHViewPos(INT32_MAX); return;
            case Qt::Key_Left: SetHViewPos(FHViewPos - 200); return;
            case Qt::Key_Right: SetHViewPos(FHViewPos + 200); return;
            default: break;
        }
    } else if (mods == Qt::ControlModifier) {
        switch (key) {
            case Qt::Key_Home:
                SelectNone(true);
                FHViewPos = 0;
                SetViewPos(0, true);
                return;
            case Qt::Key_End:
                SelectNone(true);
                FHViewPos = 0;
                SetViewPos(PosLastPage(), true);
                return;
            case Qt::Key_A: SelectAll(); return;
            case Qt::Key_C:
            case Qt::Key_Insert: CopyToClipboard(false); return;
            default: break;
        }
    }
    QAbstractScrollArea::keyPressEvent(event);
}

bool TATBinHex::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const QPoint point = static_cast<QHelpEvent*>(event)->pos();
        // The text is made for the point at the moment the tooltip is asked for, and an empty one
        // also hides a tooltip still showing from another place.
        const QString text = HintText(point.x(), point.y());
        if (text.isEmpty()) QToolTip::hideText();
        else QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text, viewport());
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// ---- Clipboard ---------------------------------------------------------------------

QString TATBinHex::SelectionText(bool& ok) const
{
    // ok turns false only when the read fails; an empty selection is a success with empty text.
    ok = true;
    if (FSelLength <= 0) return QString();
    // The limit setting is held between 8 and 256 MB, and a longer selection is cut to it without
    // an error.
    const int64_t cap = int64_t(std::clamp(MaxClipboardDataSizeMb, 8, 256)) * 1048576;
    const int64_t count = std::min(FSelLength, cap);
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    uint32_t read = 0;
    // Reads from the source and not from the buffer, since the selection may reach far beyond the
    // window.
    if (!ReadSource(bytes.data(), count, read, FSelStart)) {
        ok = false;
        return QString();
    }
    // Drops the zeros ReadSource left behind a short read, which would otherwise be copied as
    // spaces.
    bytes.resize(std::min<size_t>(read, bytes.size()));
    if (IsUnicodeEncoding(FEncoding)) {
        QString text;
        const bool be = FFileUnicodeFmt == vbUnicodeFmtBE;
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            const char16_t c = be ? char16_t(bytes[i] << 8 | bytes[i + 1]) : char16_t(bytes[i + 1] << 8 | bytes[i]);
            // Many programs take a zero as the end of the text, so it becomes a space here and in
            // the single-byte branch below.
            text += c == 0 ? QChar(' ') : QChar(c);
        }
        return text;
    }
    std::replace(bytes.begin(), bytes.end(), uint8_t(0), uint8_t(' '));
    return QString::fromStdString(DecodeBytes(FEncoding, bytes.data(), bytes.size(), false));
}

bool TATBinHex::CopyToClipboard(bool)
{
    // The handler is asked first, even without a selection; if it leaves the text empty, the
    // selection is copied instead.
    if (OnCopyToClipboard) {
        QString text;
        OnCopyToClipboard(text);
        if (!text.isEmpty()) {
            QApplication::clipboard()->setText(text);
            return true;
        }
    }
    if (FSelLength <= 0) return false;
    bool ok = false;
    const QString text = SelectionText(ok);
    if (!ok) {
        if (OnCopyError) OnCopyError(QStringLiteral("Cannot copy data to Clipboard"));
        return false;
    }
    QApplication::clipboard()->setText(text);
    return true;
}

// ---- Encodings and zoom -------------------------------------------------------------

void TATBinHex::SetTextEncoding(TATEncoding encoding)
{
    if (encoding >= vEncCount || encoding == FEncoding) return;
    const bool sizeChanged = IsUnicodeEncoding(encoding) != IsUnicodeEncoding(FEncoding);
    // Must be set before OpenBuf, whose buffer size depends on the character size. A change
    // between encodings of one size needs just a redraw, as the buffer holds raw bytes.
    FEncoding = encoding;
    if (sizeChanged && FSourceAssigned) {
        // The window's size follows the character size.
        const int64_t view = FViewPos;
        const int64_t size = FFileSize;
        const TATUnicodeFormat format = FFileUnicodeFmt;
        OpenBuf(size, false);
        // OpenBuf has detected the byte order anew; this brings back the one in use, which
        // EncodingListChange may have set just before.
        FFileUnicodeFmt = format;
        SetViewPos(view, false);
    }
    Redraw();
}

void TATBinHex::SetFileUnicodeFormat(TATUnicodeFormat format)
{
    // Nothing is read again, because the two bytes are combined only when drawn or copied.
    FFileUnicodeFmt = format;
    Redraw();
}

QString TATBinHex::TextEncodingName() const
{
    // For Unicode the name follows the byte order in use, which may differ from the one FEncoding
    // names.
    if (IsUnicodeEncoding(FEncoding))
        return QString::fromUtf8(CodePageInfo(FFileUnicodeFmt == vbUnicodeFmtBE ? vEncUnicodeBE : vEncUnicodeLE).Name);
    return QString::fromUtf8(CodePageInfo(FEncoding).Name);
}

void TATBinHex::FillEncodingsList(QComboBox* box, const QString& separator)
{
    if (!box) return;
    // Clearing and filling the box would otherwise call EncodingListChange on a box filled before.
    const QSignalBlocker block(box);
    box->clear();
    FCurrentItemIndex = -1;
    const auto& table = CodePageTable();
    for (size_t i = 0; i < table.size(); ++i) {
        const TATEncoding e = table[i].Encoding;
        if (!IsEncodingAvailable(e)) continue;
        const bool groupChanges = i > 0 && std::strcmp(table[i].Group, table[i - 1].Group) != 0;
        const bool exempt = e == vEncUSOEM || e >= vEncEBUSCanada;
        // A separator carries the value -1, by which the change and key handlers know it.
        if (groupChanges && !exempt) box->addItem(separator, -1);
        box->addItem(QString::fromUtf8(table[i].Name), int(e));
        // For Unicode the byte order picks the item as well; if two items match, the later one
        // stays.
        if (e == FEncoding || (IsUnicodeEncoding(FEncoding) && e == vEncUnicodeLE && FFileUnicodeFmt != vbUnicodeFmtBE) ||
            (IsUnicodeEncoding(FEncoding) && e == vEncUnicodeBE && FFileUnicodeFmt == vbUnicodeFmtBE))
            FCurrentItemIndex = box->count() - 1;
    }
    box->setCurrentIndex(FCurrentItemIndex);
    // Filling the same box again must not connect it twice, or each change would be handled twice.
    if (FEncodingList != box) {
        FEncodingList = box;
        connect(box, &QComboBox::currentIndexChanged, this, [this](int index) { EncodingListChange(index); });
        box->installEventFilter(this);
    }
}

void TATBinHex::EncodingListChange(int index)
{
    if (!FEncodingList || index < 0 || index >= FEncodingList->count()) return;
    const int value = FEncodingList->itemData(index).toInt();
    if (value < 0) {
        if (FCurrentItemIndex >= 0 && FCurrentItemIndex < FEncodingList->count()) {
            // Goes back from a separator to the item before; the blocker keeps this from calling
            // the handler again.
            const QSignalBlocker block(FEncodingList);
            FEncodingList->setCurrentIndex(FCurrentItemIndex);
        }
        return;
    }
    FCurrentItemIndex = index;
    const TATEncoding e = TATEncoding(value);
    // Relies on big endian being the last item of the list, so an encoding listed after it would
    // break this test. It is set before SetTextEncoding, which keeps it when it reopens the
    // source.
    if (IsUnicodeEncoding(e)) FFileUnicodeFmt = index == FEncodingList->count() - 1 ? vbUnicodeFmtBE : vbUnicodeFmtLE;
    SetTextEncoding(e);
    // SetTextEncoding returns early for an unchanged encoding, so a change of byte order alone is
    // shown by this redraw.
    Redraw();
    if (OnOptionsChange) OnOptionsChange();
}

// Steps over a separator with the arrow keys and returns true when the key is used up: Up from
// item 2 with a separator at 1 goes to 0. With no item beyond the separator the selection stays.
bool TATBinHex::EncodingListKeyDown(int key)
{
    if (!FEncodingList) return false;
    const int index = FEncodingList->currentIndex();
    auto isSeparator = [this](int i) { return i >= 0 && i < FEncodingList->count() && FEncodingList->itemData(i).toInt() < 0; };
    if (key == Qt::Key_Up && isSeparator(index - 1)) {
        if (index >= 2) FEncodingList->setCurrentIndex(index - 2);
        return true;
    }
    if (key == Qt::Key_Down && isSeparator(index + 1)) {
        if (index + 2 < FEncodingList->count()) FEncodingList->setCurrentIndex(index + 2);
        return true;
    }
    return false;
}

bool TATBinHex::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == FEncodingList && event->type() == QEvent::KeyPress &&
        EncodingListKeyDown(static_cast<QKeyEvent*>(event)->key()))
        return true;
    return QAbstractScrollArea::eventFilter(watched, event);
}

bool TATBinHex::IncreaseFontSize(bool increment)
{
    if (!CanZoom) return false;
    QFont f = font();
    const int oldHeight = FFontHeight;
    // pointSize() is -1 for a font set in pixels, so 10 is assumed then.
    int size = f.pointSize() > 0 ? f.pointSize() : 10;
    // Neighbouring sizes can have the same height, so it goes on until the row height changes.
    // Leaving 1 to 72 points gives up with the font unchanged.
    for (;;) {
        size += increment ? 1 : -1;
        if (size > 72 || size < 1) return false;
        f.setPointSize(size);
        if (QFontMetrics(f).height() + 3 != oldHeight) break;
    }
    setFont(f);
    MeasureFont();
    Redraw();
    if (OnOptionsChange) OnOptionsChange();
    return true;
}
