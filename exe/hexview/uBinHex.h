// TATBinHex: the scrolling hex and text view of the hex viewer and of the
// stream page of the properties window. It shows data that it reads on
// demand through OnReadBuffer, keeps a read-ahead window of three thirds
// around the view, lays the drive's sectors over the lines (a separator under
// the last line of each sector), selects, copies and decodes the text column
// through the code pages of foundation/uCodePages.
#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QFont>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/uCodePages.h"

class QComboBox;
class QPainter;

enum TATUnicodeFormat : uint8_t { vbUnicodeFmtUnknown, vbUnicodeFmtLE, vbUnicodeFmtBE };

// a x b div c without overflow, for positions of drives beyond 2^48 bytes; 0 when c is 0.
int64_t MulDiv64(int64_t a, int64_t b, int64_t c);

class TATBinHex : public QAbstractScrollArea {
    Q_OBJECT
public:
    // Fill buffer with count bytes from position, set bytesRead; True when anything was read.
    using TReadBuffer = std::function<bool(uint8_t* buffer, int32_t count, uint32_t& bytesRead, int64_t position)>;

    explicit TATBinHex(QWidget* parent = nullptr);
    ~TATBinHex() override;

    TReadBuffer OnReadBuffer;
    std::function<void(QString& text)> OnCopyToClipboard;
    std::function<void()> OnScroll;
    std::function<void()> OnSelectionChange;
    std::function<void()> OnOptionsChange;
    // Shown when a copy fails; a message box by default.
    std::function<void(const QString& text)> OnCopyError;

    // Hint formats, one "%s" each; empty leaves the line out.
    QString lngByte, lngSector, lngFromStart;
    QColor TextColorBackOffset{236, 236, 236};
    QColor TextColorHex{0, 0, 128};
    QColor TextColorHex2{0, 0, 255};
    QColor TextColorHexBack{236, 236, 236};
    QColor TextColorLines{128, 128, 128};
    QColor TextColorError{255, 0, 0};
    QColor ColorSelectedText, ColorSelectedTextBack;
    int32_t TextSearchIndentVert = 5;
    int32_t TextSearchIndentHorz = 5;
    int32_t MaxClipboardDataSizeMb = 16;
    bool CanZoom = false;
    bool RightToLeft = false;

    // --- Source ---------------------------------------------------------------
    bool OpenBuf(int64_t size, bool redraw);
    bool Close(bool redraw);
    int64_t FileSize() const { return FFileSize; }
    bool FileReadOK() const { return FFileOK; }
    bool HasSource() const { return FSourceAssigned; }

    // --- Sector model and navigation ------------------------------------------
    void SetBytesPerSector(int32_t value);
    int32_t BytesPerSector() const { return FBytesPerSector; }
    int32_t LinesPerSector() const { return FLinesPerSector; }
    int32_t TextWidthHex() const { return FTextWidthHex; }
    int64_t PosOffset() const { return FViewPos; }
    void SetPosOffset(int64_t pos) { SetViewPos(pos, true); }
    int64_t TopLine() const;
    int32_t PageLines() const;
    void GoToByte(int64_t aByte, bool redraw, bool absolute);
    void GoToLine(int64_t aLine, bool redraw, bool absolute);
    void GoToSector(int64_t aSector, bool redraw, bool absolute);
    bool GetCurrentSector(int32_t y, int64_t& sector) const;
    bool GetByteFromStart(int32_t x, int32_t y, int64_t& byte) const;
    bool GetByteInSector(int32_t x, int32_t y, int64_t& byte) const;
    // The hint at a point of the viewport; empty for none.
    QString HintText(int32_t x, int32_t y) const;

    // --- Layout -----------------------------------------------------------------
    int32_t FontHeight() const { return FFontHeight; }
    int32_t FontWidthDigits() const { return FFontWidthDigits; }
    int32_t HexOffsetLen() const { return FHexOffsetLen; }
    int32_t Margin() const { return 2; }
    // x of byte j's first hex digit, and of the text column (before the horizontal scroll).
    int32_t HexDigitX(int32_t j) const;
    int32_t TextColumnX() const;
    int32_t SeparatorX() const;
    int32_t SectorLineEndX() const;
    int64_t LastPos() const;
    int32_t CharSize() const;
    // The scroll bars as the view sets them.
    struct TScrollState {
        int32_t Max = 0, Pos = 0, Page = 0;
    };
    TScrollState VerticalScroll() const;
    // The text column's character of the byte at pos (as drawn).
    QString CharOf(int64_t pos) const;
    void Redraw();

    // --- Selection and clipboard ------------------------------------------------
    void SetSelection(int64_t start, int64_t length, bool scroll, bool fireEvent, bool redraw);
    void SelectAll();
    void SelectNone(bool fireEvent);
    int64_t SelStart() const { return FSelStart; }
    int64_t SelLength() const { return FSelLength; }
    // The text that a copy puts on the clipboard; ok False when the read failed.
    QString SelectionText(bool& ok) const;
    bool CopyToClipboard(bool asHex = false);

    // --- Encodings and zoom -------------------------------------------------------
    TATEncoding TextEncoding() const { return FEncoding; }
    void SetTextEncoding(TATEncoding encoding);
    TATUnicodeFormat FileUnicodeFormat() const { return FFileUnicodeFmt; }
    void SetFileUnicodeFormat(TATUnicodeFormat format);
    QString TextEncodingName() const;
    void FillEncodingsList(QComboBox* box, const QString& separator);
    void EncodingListChange(int index);
    // Up and Down skip separators; True when the key was handled.
    bool EncodingListKeyDown(int key);
    bool IncreaseFontSize(bool increment);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void scrollContentsBy(int, int) override {}
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void DrawPage(QPainter& p);
    void InitData();
    void CloseSource();
    void AllocBuffer();
    bool ReadSource(uint8_t* buffer, int64_t count, uint32_t& bytesRead, int64_t position) const;
    void ReadBuffer(int64_t pos);
    void DetectUnicodeFormat();
    void InitHexOffsetLen();
    void MeasureFont();
    void SetViewPos(int64_t pos, bool redraw);
    int64_t PosLastPage() const;
    void ScrollLines(int64_t lines);
    void ScrollTo(int64_t pos, int32_t indentVert);
    void UpdateScrollBars();
    void VerticalAction(int action);
    void SetHViewPos(int32_t pos);
    uint8_t ByteAt(int64_t pos) const;
    int64_t PosFromPoint(QPoint p) const;
    QPoint Mirror(QPoint p) const;

    int32_t FBytesPerSector = 0;
    int32_t FLinesPerSector = 0;
    int32_t FCurrentItemIndex = -1;
    int64_t FFileSize = 0;
    bool FFileOK = true;
    bool FSourceAssigned = false;
    TATUnicodeFormat FFileUnicodeFmt = vbUnicodeFmtUnknown;
    std::vector<uint8_t> FBuffer;
    int32_t FBufferMaxOffset = 0;
    int32_t FBufferAllocSize = 0;
    int64_t FBufferPos = 0;
    int64_t FViewPos = 0;
    bool FViewAtEnd = false;
    int32_t FHViewPos = 0;
    int64_t FSelStart = 0, FSelLength = 0;
    TATEncoding FEncoding = vEncANSI;
    int32_t FTextWidthHex = 16;
    int32_t FMaxLength = 300;
    int32_t FHexOffsetLen = 8;
    int32_t FFontHeight = 16;
    int32_t FFontWidthDigits = 8;
    int32_t FWidestLine = 0;
    QComboBox* FEncodingList = nullptr;

    // Where each drawn line lies: its offset, top and the right edges of its text-column characters.
    struct TLinePlace {
        int64_t Pos = 0;
        int32_t Y = 0;
        int32_t TextX = 0;
        std::vector<int32_t> CharRight;
    };
    std::vector<TLinePlace> FStrings;
    bool FMouseDown = false;
    int64_t FMouseStart = -1;
    // Dragging past the page's edge: every 50 ms a line (or 20 pixels) further, the selection following.
    QTimer FTimerAutoScroll;
    QPoint FMouseLast;
    void AutoScroll();
    // Middle-button scrolling: from the point pressed, every 100 ms by the distance the mouse went.
    QTimer FTimerNiceScroll;
    bool FMouseNiceScroll = false;
    QPoint FMouseNiceScrollPos;
    void NiceScroll();
    void EndNiceScroll();

public:
    bool IsNiceScrolling() const { return FMouseNiceScroll; }
};
