// Drawing helpers of the windows: the design's colour values, shades, usage
// bars, splitter lines, header sort arrows and texts cut to a width.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>
#include <cstdint>

class QFontMetrics;
class QHeaderView;
class QSplitter;
class QWidget;

// Colours of the design are window-system values with blue in the high byte ($00BBGGRR).
QColor BgrColor(uint32_t value);
constexpr uint32_t ColorPanelBackground = 0x00F7F6F5;
constexpr uint32_t ColorSeparatorLine = 0x00D9D9D9;
constexpr uint32_t ColorHeaderText = 0x005B391E;
constexpr uint32_t ColorSecondaryText = 0x0079675A;

// Darker by percent of each channel (negative: lighter), clamped to 0..255.
QColor DarkenColor(const QColor& color, double percent);
// Cuts text from the end until it fits width (with "..." when ellipsis); true when cut.
bool FitTextToWidth(QString& text, int width, const QFontMetrics& metrics, bool ellipsis = true);
// A used/free bar of the given width; percentText receives "NN%" used.
QPixmap DrawUsageBar(int width, int height, int64_t freeSize, int64_t totalSize, QString& percentText);
// Splitter handles drawn as one light line along their middle.
void PaintSplitterLines(QSplitter* splitter);
void SetListViewSortArrow(QHeaderView* header, int column, bool ascending);
// The system's UI font for a window, and the pointing-hand cursor for links.
void ApplySystemUIFont(QWidget* widget);
