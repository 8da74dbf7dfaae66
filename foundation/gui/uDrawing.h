// Drawing helpers of the windows: the design's colour values, shades, usage
// bars, splitter lines, header sort arrows, rotated and fitted pictures,
// shadows, and texts cut to a width.
#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <cstdint>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QFontMetrics;
class QHeaderView;
class QLabel;
class QLineEdit;
class QPainter;
class QSplitter;
class QWidget;

// Colours of the design are window-system values with blue in the high byte ($00BBGGRR).
QColor BgrColor(uint32_t value);
uint32_t ColorToBgr(const QColor& color);
constexpr uint32_t ColorPanelBackground = 0x00F7F6F5;
constexpr uint32_t ColorSeparatorLine = 0x00D9D9D9;
constexpr uint32_t ColorHeaderText = 0x005B391E;
constexpr uint32_t ColorSecondaryText = 0x0079675A;
constexpr uint32_t ColorUsageFrame = 0x00BCBCBC;
constexpr uint32_t ColorUsageEmpty = 0x00E6E6E6;
constexpr uint32_t ColorUsageUsed = 0x00DAA126;
constexpr uint32_t ColorUsageNearlyFull = 0x002626DA;
constexpr uint32_t ColorWhitenedEdge = 0x00FFFEFD;
constexpr int UsageBarHeight = 13;

// Each channel minus round(percent x 256 / 100), clamped; percent is clamped to
// -100..100 and NaN counts as -100. Negative percents lighten.
QColor DarkenColor(const QColor& color, double percent);
QColor GetWindowShadeLight();
QColor GetWindowShade();
QColor GetFadedTextColor();

// Turns the picture about its centre by angle degrees; grow makes room for
// the whole turned picture, else the size stays. Uncovered parts get background.
void RotateBitmap(QImage& image, bool grow, const QColor& background, double angle);
void RotateBitmapLeft(QImage& image);
void RotateBitmapRight(QImage& image);
// A width x height picture that the graphic covers completely, centred.
QImage StretchGraphicToBitmap(const QImage& graphic, int width, int height);
// The shaded frame behind a picture of pictureSize shown in a control of
// controlSize; a null image when the shadow is off or a side is below 1.
QImage DrawImageShadow(QSize pictureSize, QSize controlSize, const QColor& color, bool shadow);
// Soft shadow below the rectangle (left, top, right, bottom; right and bottom
// exclusive) that is drawn afterwards, shaded from the pixel above-left of it.
void DrawRectShadow(QImage& canvas, int left, int top, int right, int bottom);
// In every row, the runs from both edges that have the colour of pixel (0, 0) become $FFFEFD.
void WhitenBitmapEdges(QImage& image);

// Cuts text from the end until it fits width (with "..." when ellipsis); true when cut.
bool FitTextToWidth(QString& text, int width, const QFontMetrics& metrics, bool ellipsis = true);
// A used/free bar width x 13; percentText receives "NN%" used (empty without a total).
QPixmap DrawUsageBar(int width, int64_t freeSize, int64_t totalSize, QString& percentText);
// A tool tip that shows text as it is, never as rich text.
QString PlainToolTip(const QString& text);
// The full text as a tool tip, only while it is cut.
void SetLabelHintIfCut(QLabel* label);
void SetEditHintIfCut(QLineEdit* edit);
void FitCheckBoxWidth(QCheckBox* box);
// Puts the combo box's current text on top of its list, once: every equal item goes.
void AddComboBoxHistory(QComboBox* combo);
void FitButtonWidth(QAbstractButton* button, int margin);
// Rotates the painter's text by trunc(angle x 10) tenths of a degree.
void SetCanvasFontAngle(QPainter& painter, double angle);
// Splitter handles drawn as one light line along their middle.
void PaintSplitterLines(QSplitter* splitter);
void SetListViewSortArrow(QHeaderView* header, int column, bool ascending);
// The system's UI font for a window.
void ApplySystemUIFont(QWidget* widget);
